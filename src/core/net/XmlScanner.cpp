#include "net/XmlScanner.h"

#include <expat.h>

#include <algorithm>

#include "text/StrUtil.h"

namespace skylift {
namespace {

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether texts come out as the document's UTF-8 (true) or as its bytes (false).
bool DecodesUtf8(std::string_view doc) {
  if (doc.substr(0, 3) == "\xEF\xBB\xBF") return true;
  if (doc.substr(0, 5) != "<?xml" || doc.size() < 6 || !IsXmlSpace(doc[5])) return false;
  const size_t end = doc.find("?>");
  const std::string_view decl = doc.substr(0, end);
  size_t p = decl.find("encoding");
  if (p == std::string_view::npos) return true;
  p += 8;
  while (p < decl.size() && IsXmlSpace(decl[p])) ++p;
  if (p >= decl.size() || decl[p] != '=') return true;
  ++p;
  while (p < decl.size() && IsXmlSpace(decl[p])) ++p;
  if (p >= decl.size() || (decl[p] != '"' && decl[p] != '\'')) return true;
  const char quote = decl[p++];
  const size_t close = decl.find(quote, p);
  if (close == std::string_view::npos) return true;
  return SameText(decl.substr(p, close - p), "UTF-8");
}

// Expat hands out UTF-8. For a document read byte for byte (parsed as ISO-8859-1), every code
// point below 256 is one of its bytes again; a character reference above that stays UTF-8.
std::string BytesFromLatin1Utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xE0) == 0xC0 && i + 1 < s.size() && c <= 0xC3) {
      out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F));
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string NormalizeSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool space = false;
  for (char c : text) {
    if (IsXmlSpace(c)) {
      space = !out.empty();
    } else {
      if (space) out += ' ';
      space = false;
      out += c;
    }
  }
  return out;
}

struct XmlScanner::Reader {
  XML_Parser parser;
  std::string_view doc;
  bool utf8;
  std::vector<Part>& parts;
  std::string text;
  bool inCdata = false;
  bool skipEnd = false;
  std::string refusal;

  std::string Out(const XML_Char* s) const { return utf8 ? std::string(s) : BytesFromLatin1Utf8(s); }

  void FlushText() {
    if (inCdata || text.empty()) return;
    parts.push_back(Part{XmlPartType::Content, {}, utf8 ? std::move(text) : BytesFromLatin1Utf8(text), {}});
    text.clear();
  }

  static void OnStart(void* p, const XML_Char* name, const XML_Char** atts) {
    auto* r = static_cast<Reader*>(p);
    r->FlushText();
    Part part{XmlPartType::StartTag, r->Out(name), {}, {}};
    for (size_t i = 0; atts[i]; i += 2) part.attrs.emplace_back(r->Out(atts[i]), r->Out(atts[i + 1]));
    // Expat reports <a/> as a start and an end; the tag's own bytes tell them apart.
    const XML_Index at = XML_GetCurrentByteIndex(r->parser);
    const int count = XML_GetCurrentByteCount(r->parser);
    if (at >= 0 && count >= 2 && static_cast<size_t>(at) + count <= r->doc.size() &&
        r->doc.substr(static_cast<size_t>(at) + count - 2, 2) == "/>") {
      part.type = XmlPartType::EmptyTag;
      r->skipEnd = true;
    }
    r->parts.push_back(std::move(part));
  }

  static void OnEnd(void* p, const XML_Char* name) {
    auto* r = static_cast<Reader*>(p);
    r->FlushText();
    if (r->skipEnd) {
      r->skipEnd = false;
      return;
    }
    r->parts.push_back(Part{XmlPartType::EndTag, r->Out(name), {}, {}});
  }

  static void OnText(void* p, const XML_Char* s, int len) { static_cast<Reader*>(p)->text.append(s, len); }

  static void OnCdataStart(void* p) {
    auto* r = static_cast<Reader*>(p);
    r->FlushText();
    r->inCdata = true;
  }

  static void OnCdataEnd(void* p) {
    auto* r = static_cast<Reader*>(p);
    r->inCdata = false;
    r->parts.push_back(
        Part{XmlPartType::CData, {}, r->utf8 ? std::move(r->text) : BytesFromLatin1Utf8(r->text), {}});
    r->text.clear();
  }

  static void OnOther(Reader* r) {
    r->FlushText();
    r->parts.push_back(Part{XmlPartType::Other, {}, {}, {}});
  }
  static void OnComment(void* p, const XML_Char*) { OnOther(static_cast<Reader*>(p)); }
  static void OnPi(void* p, const XML_Char*, const XML_Char*) { OnOther(static_cast<Reader*>(p)); }
  static void OnDecl(void* p, const XML_Char*, const XML_Char*, int) { OnOther(static_cast<Reader*>(p)); }
  static void OnDoctype(void* p, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    OnOther(static_cast<Reader*>(p));
  }

  // Entity declarations are the way to expansion bombs and external fetches: refuse them.
  static void OnEntityDecl(void* p, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                           const XML_Char*, const XML_Char*, const XML_Char*) {
    auto* r = static_cast<Reader*>(p);
    r->refusal = "entity declarations are not accepted";
    XML_StopParser(r->parser, XML_FALSE);
  }
};

XmlScanner::XmlScanner(std::string_view document) {
  const bool utf8 = DecodesUtf8(document);
  // The named encoding overrides the document's declaration.
  XML_Parser parser = XML_ParserCreate(utf8 ? "UTF-8" : "ISO-8859-1");
  if (!parser) {
    error_ = "out of memory";
    return;
  }
  Reader r{parser, document, utf8, parts_, {}, false, false, {}};
  XML_SetUserData(parser, &r);
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetElementHandler(parser, &Reader::OnStart, &Reader::OnEnd);
  XML_SetCharacterDataHandler(parser, &Reader::OnText);
  XML_SetCdataSectionHandler(parser, &Reader::OnCdataStart, &Reader::OnCdataEnd);
  XML_SetCommentHandler(parser, &Reader::OnComment);
  XML_SetProcessingInstructionHandler(parser, &Reader::OnPi);
  XML_SetXmlDeclHandler(parser, &Reader::OnDecl);
  XML_SetStartDoctypeDeclHandler(parser, &Reader::OnDoctype);
  XML_SetEntityDeclHandler(parser, &Reader::OnEntityDecl);

  // Fed in pieces so that the length fits expat's int.
  constexpr size_t kChunk = 1 << 30;
  size_t off = 0;
  bool ok = true;
  do {
    const size_t n = std::min(kChunk, document.size() - off);
    const bool last = off + n == document.size();
    if (XML_Parse(parser, document.data() + off, static_cast<int>(n), last) != XML_STATUS_OK) {
      ok = false;
      break;
    }
    off += n;
  } while (off < document.size());
  if (!ok) {
    // Text not closed by a tag may be cut short: it is dropped with the rest.
    error_ = !r.refusal.empty() ? r.refusal : XML_ErrorString(XML_GetErrorCode(parser));
    error_ += " (line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ")";
  }
  XML_ParserFree(parser);
}

const XmlScanner::Part& XmlScanner::part() const {
  static const Part none{XmlPartType::Other, {}, {}, {}};
  return pos_ >= 0 && static_cast<size_t>(pos_) < parts_.size() ? parts_[static_cast<size_t>(pos_)] : none;
}

bool XmlScanner::Scan() {
  for (;;) {
    if (pos_ + 1 >= static_cast<long>(parts_.size())) {
      pos_ = static_cast<long>(parts_.size());
      content_.clear();
      return false;
    }
    ++pos_;
    const Part& p = parts_[static_cast<size_t>(pos_)];
    switch (p.type) {
      case XmlPartType::StartTag:
      case XmlPartType::EmptyTag:
      case XmlPartType::EndTag:
        name_ = p.name;
        content_.clear();
        return true;
      case XmlPartType::Content:
        if (normalize_) {
          content_ = NormalizeSpace(p.text);
          if (content_.empty()) continue;
        } else {
          content_ = p.text;
        }
        return true;
      case XmlPartType::CData:
        content_ = p.text;
        return true;
      case XmlPartType::Other:
        content_.clear();
        return true;
    }
  }
}

const std::string* XmlScanner::Attr(std::string_view name) const {
  for (const auto& [n, v] : part().attrs)
    if (n == name) return &v;
  return nullptr;
}

}  // namespace skylift
