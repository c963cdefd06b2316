#include "services/picasa/PicasaUploadBody.h"

namespace skylift {
namespace {

constexpr const char* kCrLf = "\r\n";
constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence at `s[i]` and its code point; 0 when it is not one.
size_t DecodeUtf8(std::string_view s, size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t len;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, min = 0x80, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, min = 0x800, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool XmlAllows(char32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000;
}

}  // namespace

std::string AtomTitleText(std::string_view title) {
  std::string out;
  out.reserve(title.size() + 16);
  size_t i = 0;
  while (i < title.size()) {
    char32_t cp = 0;
    const size_t len = DecodeUtf8(title, i, cp);
    if (len == 0 || !XmlAllows(cp)) {
      out += kReplacement;
      i += len == 0 ? 1 : len;
      continue;
    }
    switch (cp) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.append(title.substr(i, len));
    }
    i += len;
  }
  return out;
}

PicasaUploadBody::PicasaUploadBody() : contentType_("multipart/related; boundary=\"END_OF_PART\";") {}

void PicasaUploadBody::AddEntry(std::string_view title, std::string_view summary) {
  std::string s;
  s += kCrLf;
  s += "Media multipart posting";
  s += kCrLf;
  s += "--END_OF_PART";
  s += kCrLf;
  s += "Content-Disposition: related; name=\"atom+xml\"";
  s += kCrLf;
  s += "Content-Type: application/atom+xml; charset=utf8;";
  s += kCrLf;
  s += kCrLf;
  s += "<entry xmlns='http://www.w3.org/2005/Atom'>";
  s += kCrLf;
  s += "<title>" + AtomTitleText(title) + "</title><summary>" + AtomTitleText(summary);
  s += kCrLf;
  s += "</summary><category scheme=\"http://schemas.google.com/g/2005#kind\" "
       "term=\"http://schemas.google.com/photos/2007#photo\"/>";
  s += kCrLf;
  s += "</entry>";
  s += kCrLf;
  s += kCrLf;
  s += "--END_OF_PART";
  Append(s);
}

void PicasaUploadBody::AddFile(const std::string& fileName, std::string_view fileContentType) {
  AddStream(FileSource::Open(fileName), fileContentType);
}

void PicasaUploadBody::AddStream(std::shared_ptr<ByteSource> stream, std::string_view fileContentType) {
  std::string head;
  head += kCrLf;
  head += "Content-Disposition: related; name=\"";
  head.append(fileContentType);
  head += "\"";
  head += kCrLf;
  head += "Content-Type: ";
  head.append(fileContentType);
  head += ";";
  head += kCrLf;
  head += kCrLf;
  Append(head);
  AppendSource(std::move(stream));
  Append(std::string(kCrLf) + "--END_OF_PART--" + kCrLf + kCrLf);
}

}  // namespace skylift
