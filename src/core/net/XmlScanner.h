#pragma once
// A streaming-style XML scanner over expat: the document is read part by part, each part with
// its kind, the current element name, its text and the tag's attributes.
//
// Replies are untrusted. External entities are never loaded and a document that declares
// entities is refused (DOCTYPE internal subsets with <!ENTITY>). A document that is not
// well-formed yields the parts before the fault and then ends; it never throws.
//
// Encoding: when the XML declaration names UTF-8 (any letter case) or names no encoding, or the
// document starts with a UTF-8 byte-order mark, texts are the document's UTF-8. Without a
// declaration, or with another encoding named, texts are the document's bytes as they stand.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skylift {

enum class XmlPartType { StartTag, EmptyTag, EndTag, Content, CData, Other };

class XmlScanner {
 public:
  // Reads the whole document at once; Scan() then walks its parts.
  explicit XmlScanner(std::string_view document);

  // Collapse runs of white space in text content to one blank and trim it; text content that is
  // only white space is then not reported. CDATA sections stay as written.
  void SetNormalize(bool on) { normalize_ = on; }
  bool normalize() const { return normalize_; }

  // Moves to the next part; false when there is none.
  bool Scan();
  void Restart() {
    pos_ = -1;
    name_.clear();
    content_.clear();
  }

  XmlPartType CurPartType() const { return part().type; }
  // The tag's element name; for text content and CDATA the name of the tag read last.
  const std::string& CurName() const { return name_; }
  // Text content (normalised when switched on) or the CDATA section's text; empty for tags.
  const std::string& CurContent() const { return content_; }

  size_t AttrCount() const { return part().attrs.size(); }
  // The value of the current tag's attribute, or nullptr when it has none of that name.
  const std::string* Attr(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& Attrs() const { return part().attrs; }

  // Why reading stopped early; empty for a well-formed document.
  const std::string& error() const { return error_; }
  bool failed() const { return !error_.empty(); }

 private:
  struct Part {
    XmlPartType type;
    std::string name;  // element name for tags
    std::string text;  // content or CDATA
    std::vector<std::pair<std::string, std::string>> attrs;
  };
  struct Reader;
  const Part& part() const;

  std::vector<Part> parts_;
  long pos_ = -1;
  bool normalize_ = false;
  std::string name_;
  std::string content_;
  std::string error_;
};

// White space runs collapsed to one blank, trimmed at both ends.
std::string NormalizeSpace(std::string_view text);

}  // namespace skylift
