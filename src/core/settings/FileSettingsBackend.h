#pragma once
// Settings kept in files: the registry branch "\Software\<Maker>\<Program>\" becomes the file
// <root>/<Maker>/<Program>/settings.ini, where root is the user's config folder. Each setting is
// one "Name=value" line of section [Settings], named exactly as the registry value.
//
// The files are read strictly so that damage is noticed. A damaged or unreadable file reads as
// empty (every setting at its default) and is never overwritten: before the first write it is
// moved aside to settings.ini.damaged (or .damaged.2, ...) and a fresh file is started.
// Writes go to a temporary file in the same folder, are synced and renamed into place; files
// are user-only (0600) in user-only folders (0700). Temporary files of writes that died are
// removed the first time a backend touches a file.
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "settings/SettingsBackend.h"

namespace skylift {

namespace settings_file {

struct Entry {
  std::string name;
  std::string value;
};
struct Section {
  std::string name;
  std::vector<Entry> entries;
};
struct Document {
  std::vector<Section> sections;
  // Names match without regard to case, as registry names do. nullptr when absent.
  const std::string* Find(std::string_view section, std::string_view name) const;
  void Set(std::string_view section, std::string_view name, std::string value);
};

enum class LoadStatus { Ok, Missing, Damaged };

// Damaged also covers a file that exists but cannot be read.
LoadStatus Parse(std::string_view bytes, Document& doc);
LoadStatus Load(const std::string& path, Document& doc);
std::string Serialize(const Document& doc);

// Reads one value; nullopt when the file, the section or the entry is missing or the file is
// damaged.
std::optional<std::string> ReadEntry(const std::string& path, std::string_view section,
                                     std::string_view name);
// Stores one value atomically (see above). False when it could not be stored.
bool WriteEntry(const std::string& path, std::string_view section, std::string_view name,
                const std::string& value);

// A name that can be stored as an entry name.
bool ValidName(std::string_view name);

// Removes the temporary files that writes of `path` left when they died. False when a writer is
// busy (nothing is removed then) or the folder cannot be read.
bool RemoveStaleTemps(const std::string& path);

}  // namespace settings_file

class FileSettingsBackend : public SettingsBackend {
 public:
  static constexpr const char* kFileName = "settings.ini";
  static constexpr const char* kSection = "Settings";

  // Empty root: the user's config folder, looked up at each access.
  explicit FileSettingsBackend(std::string root = {});

  // The settings file for a base path; empty when the base path cannot name a folder safely
  // (empty, or with "." or ".." parts).
  std::string FileFor(std::string_view basePath) const;

  std::optional<SettingValue> Read(std::string_view basePath, std::string_view name) override;
  bool Write(std::string_view basePath, std::string_view name, const SettingValue& value) override;

 private:
  void SweepOnce(const std::string& path);

  std::string root_;
  std::mutex mutex_;
  std::set<std::string> swept_;  // files whose folder was cleaned of stale temporary files
};

}  // namespace skylift
