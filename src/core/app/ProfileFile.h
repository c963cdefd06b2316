#pragma once
// Reader for Windows-style profile (INI) files: "[Section]" headers and "name=value" lines.
// Section and key names match without regard to case; key order is kept as in the file;
// the first section or key of a name wins, as the Windows profile API does.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/HashIndex.h"

namespace skylift {

class ProfileFile {
 public:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
    // Hash of the case-folded key -> place in entries + 1, so that a section of many keys reads
    // in linear time.
    HashIndex index;
  };

  // Parses text (UTF-8, UTF-8 with BOM, or UTF-16 LE/BE with BOM). Never fails: lines that
  // are neither headers nor entries are skipped.
  static ProfileFile Parse(std::string_view bytes);
  // Empty result when the file cannot be read.
  static std::optional<ProfileFile> Load(const std::string& path);

  bool HasSection(std::string_view section) const;
  // Key names of a section in file order; empty when the section is missing.
  std::vector<std::string> Keys(std::string_view section) const;
  // Entries of a section in file order; empty when the section is missing.
  const std::vector<Entry>& Entries(std::string_view section) const;
  std::optional<std::string> Value(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key, std::string_view def = {}) const;
  long long ReadInteger(std::string_view section, std::string_view key, long long def) const;

  const std::vector<Section>& Sections() const { return sections_; }

 private:
  const Section* Find(std::string_view section) const;
  Section* Find(std::string_view section);
  static const Entry* FindEntry(const Section& s, std::string_view key);
  std::vector<Section> sections_;
  // Hash of the case-folded section name -> place in sections_ + 1.
  HashIndex sectionIndex_;
};

}  // namespace skylift
