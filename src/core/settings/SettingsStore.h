#pragma once
// The user's settings, one value a key under a shared base path, as the registry keeps them.
// An object is made for one access (or a short group) and dropped; nothing is cached.
//
// Reading a missing setting stores its default. A setting that cannot be read gives the default
// and a write that cannot be made is skipped: settings never stop the program.
#include <memory>
#include <string>
#include <string_view>

#include "settings/ServiceConfig.h"
#include "settings/SettingsBackend.h"

namespace skylift {

class SettingsStore {
 public:
  static constexpr const char* kDefaultBasePath = "\\SOFTWARE\\Corvane\\CSkylift\\";
  // The sibling program's branch, where the colour scheme is kept.
  static constexpr const char* kSiblingBasePath = "\\Software\\Corvane\\Lumivault\\";

  // On the process's default backend (see SetDefaultBackend).
  SettingsStore();
  explicit SettingsStore(std::shared_ptr<SettingsBackend> backend);
  ~SettingsStore();
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // The base path shared by every instance.
  static std::string GetBasePath();
  static void SetBasePath(std::string basePath);

  // Backend for objects made with the default constructor; nullptr restores the settings files
  // under the user's config folder.
  static void SetDefaultBackend(std::shared_ptr<SettingsBackend> backend);

  // Registry mode (the default) or the ini file IniFileName() with section Section().
  bool UseRegistry() const { return useRegistry_; }
  void SetUseRegistry(bool value) { useRegistry_ = value; }
  const std::string& Section() const { return section_; }
  void SetSection(std::string section) { section_ = std::move(section); }

  bool ReadBool(std::string_view name, bool def);
  int ReadInteger(std::string_view name, int def);
  std::string ReadString(std::string_view name, std::string_view def);
  // False when the value could not be stored; nothing is shown.
  bool WriteBool(std::string_view name, bool value);
  bool WriteInteger(std::string_view name, int value);
  bool WriteString(std::string_view name, std::string_view value);

  // The program's folder followed by "csl.ini".
  static std::string IniFileName();

  // One accessor a setting.
  std::string LastAccountName();  // an account name: the account selected at the last exit
  bool SetLastAccountName(std::string_view accntName);
  int DefaultFileSize();
  bool SetDefaultFileSize(int size);
  int FileSizeIndex();
  bool SetFileSizeIndex(int index);
  // The size choice of Immich accounts, kept apart: originals by default on the user's own server.
  int ImmichDefaultFileSize();
  bool SetImmichDefaultFileSize(int size);
  int ImmichFileSizeIndex();
  bool SetImmichFileSizeIndex(int index);
  bool KeepLoginDetails();
  bool SetKeepLoginDetails(bool value);
  bool GetStayOnTop();
  bool SetStayOnTop(bool value);
  bool SetLastService(int serviceKind);
  // Files an upload run converts at once; 0: one per core.
  int GetUploadJobs();
  bool SetUploadJobs(int jobs);
  // Where photo titles come from: 0 the photo's own title, 1 the file name.
  int GetTitleFrom();
  bool SetTitleFrom(int source);
  // What the sent copies leave out: 0 nothing, 1 the position, 2 every location field; and
  // whether all metadata but the capture date, orientation and colour profile goes.
  int GetStripLocation();
  bool SetStripLocation(int level);
  bool GetStripAllMetadata();
  bool SetStripAllMetadata(bool on);
  // The services (their names, separated by commas) told once that photos keep their position.
  std::string GetLocationNoteShown();
  bool SetLocationNoteShown(std::string_view services);
  // From the sibling program's branch; creates it there (1) when missing.
  int GetColorScheme();
  // The colour scheme chosen in Preferences; -1 (the default): none, the sibling's holds.
  int ChosenColorScheme();
  bool SetChosenColorScheme(int scheme);
  // The language chosen in Preferences (a language file's name); empty: the system's.
  std::string ChosenLanguage();
  bool SetChosenLanguage(std::string_view name);

  // The service credentials of the installation, from the service configuration. A value
  // written "cipher:<Base64>" is deciphered at each call; one that does not decipher gives an
  // empty text.
  std::string FacebookApiKey() const;
  std::string FacebookSecret() const;
  std::string FlickrApiKey() const;
  std::string FlickrSecret() const;

  // The configuration the credential getters read. Until set, it is loaded from the default
  // config file on first use.
  static void SetServiceConfig(const ServiceConfig& cfg);

 private:
  std::optional<SettingValue> ReadValue(std::string_view name, const SettingValue& def);
  bool WriteValue(std::string_view name, const SettingValue& value);

  std::shared_ptr<SettingsBackend> registry_;
  bool useRegistry_ = true;
  std::string section_;
};

// Keeps the shared base path and sets another; the kept one is put back when it goes, whatever
// happened meanwhile.
class SettingsPathSwitch {
 public:
  explicit SettingsPathSwitch(std::string basePath);
  ~SettingsPathSwitch();
  SettingsPathSwitch(const SettingsPathSwitch&) = delete;
  SettingsPathSwitch& operator=(const SettingsPathSwitch&) = delete;

 private:
  std::string kept_;
};

}  // namespace skylift
