#pragma once
// Reader for Windows-style profile (INI) files: "[Section]" headers and "name=value" lines.
// Section and key names match without regard to case; key order is kept as in the file;
// the first section or key of a name wins, as the Windows profile API does.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
    // Lower-cased key -> place in entries, so that a section of many keys reads in linear time.
    std::unordered_map<std::string, size_t> index;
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
  std::vector<Section> sections_;
  // Lower-cased section name -> place in sections_.
  std::unordered_map<std::string, size_t> sectionIndex_;
};

}  // namespace skylift
