#include "settings/SettingsStore.h"

#include <unistd.h>

#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>

#include "settings/FileSettingsBackend.h"
#include "settings/PassPhrase.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

std::mutex gMutex;
std::string gBasePath = SettingsStore::kDefaultBasePath;
std::shared_ptr<SettingsBackend> gDefaultBackend;
std::optional<ServiceConfig> gServiceConfig;

std::shared_ptr<SettingsBackend> DefaultBackend() {
  std::lock_guard lock(gMutex);
  if (!gDefaultBackend) gDefaultBackend = std::make_shared<FileSettingsBackend>();
  return gDefaultBackend;
}

bool TextToInt(const std::string& text, int& out) {
  long long n = 0;
  if (!TryStrToInt(text, n) || n < std::numeric_limits<std::int32_t>::min() ||
      n > std::numeric_limits<std::int32_t>::max())
    return false;
  out = static_cast<int>(n);
  return true;
}

std::string Credential(const std::string ServiceConfig::*field) {
  std::string value;
  {
    std::lock_guard lock(gMutex);
    if (!gServiceConfig) gServiceConfig = ServiceConfig::LoadDefault();
    value = (*gServiceConfig).*field;
  }
  std::string plain;
  return RevealSecret(value, plain) ? plain : std::string();
}

}  // namespace

SettingsStore::SettingsStore() : registry_(DefaultBackend()) {}

SettingsStore::SettingsStore(std::shared_ptr<SettingsBackend> backend)
    : registry_(backend ? std::move(backend) : DefaultBackend()) {}

SettingsStore::~SettingsStore() = default;

std::string SettingsStore::GetBasePath() {
  std::lock_guard lock(gMutex);
  return gBasePath;
}

void SettingsStore::SetBasePath(std::string basePath) {
  std::lock_guard lock(gMutex);
  gBasePath = std::move(basePath);
}

void SettingsStore::SetDefaultBackend(std::shared_ptr<SettingsBackend> backend) {
  std::lock_guard lock(gMutex);
  gDefaultBackend = std::move(backend);
}

void SettingsStore::SetServiceConfig(const ServiceConfig& cfg) {
  std::lock_guard lock(gMutex);
  gServiceConfig = cfg;
}

std::string SettingsStore::IniFileName() {
  std::string exe(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
  exe.resize(n > 0 ? static_cast<size_t>(n) : 0);
  const size_t slash = exe.find_last_of('/');
  return (slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1)) + "csl.ini";
}

std::optional<SettingValue> SettingsStore::ReadValue(std::string_view name, const SettingValue& def) {
  if (!useRegistry_) {
    // Ini mode reads only; a missing entry is not created.
    auto text = settings_file::ReadEntry(IniFileName(), section_, name);
    if (!text) return std::nullopt;
    return SettingValue::Str(std::move(*text));
  }
  const std::string base = GetBasePath();
  auto value = registry_->Read(base, name);
  if (!value) registry_->Write(base, name, def);  // first use stores the default
  return value;
}

bool SettingsStore::WriteValue(std::string_view name, const SettingValue& value) {
  if (useRegistry_) return registry_->Write(GetBasePath(), name, value);
  const std::string text =
      value.kind == SettingValue::Kind::Integer ? std::to_string(value.integer) : value.text;
  return settings_file::WriteEntry(IniFileName(), section_, name, text);
}

bool SettingsStore::ReadBool(std::string_view name, bool def) {
  const auto v = ReadValue(name, SettingValue::Int(def ? 1 : 0));
  if (!v) return def;
  int n = 0;
  switch (v->kind) {
    case SettingValue::Kind::Integer:
      return v->integer != 0;
    case SettingValue::Kind::Text:
      return TextToInt(v->text, n) ? n != 0 : def;
    case SettingValue::Kind::None:
      break;
  }
  return def;
}

int SettingsStore::ReadInteger(std::string_view name, int def) {
  const auto v = ReadValue(name, SettingValue::Int(def));
  if (!v) return def;
  int n = 0;
  switch (v->kind) {
    case SettingValue::Kind::Integer:
      return v->integer;
    case SettingValue::Kind::Text:
      return TextToInt(v->text, n) ? n : def;
    case SettingValue::Kind::None:
      break;
  }
  return def;
}

std::string SettingsStore::ReadString(std::string_view name, std::string_view def) {
  const auto v = ReadValue(name, SettingValue::Str(std::string(def)));
  if (!v) return std::string(def);
  switch (v->kind) {
    case SettingValue::Kind::Text:
      return v->text;
    case SettingValue::Kind::Integer:
      return std::to_string(v->integer);
    case SettingValue::Kind::None:
      break;
  }
  return {};  // a key without a value reads as an empty text
}

bool SettingsStore::WriteBool(std::string_view name, bool value) {
  return WriteValue(name, SettingValue::Int(value ? 1 : 0));
}

bool SettingsStore::WriteInteger(std::string_view name, int value) {
  return WriteValue(name, SettingValue::Int(value));
}

bool SettingsStore::WriteString(std::string_view name, std::string_view value) {
  return WriteValue(name, SettingValue::Str(std::string(value)));
}

std::string SettingsStore::LastAccountName() { return ReadString("DefAlbumName", ""); }
bool SettingsStore::SetLastAccountName(std::string_view accntName) {
  return WriteString("DefAlbumName", accntName);
}
int SettingsStore::DefaultFileSize() { return ReadInteger("DefFileSize", 1); }
bool SettingsStore::SetDefaultFileSize(int size) { return WriteInteger("DefFileSize", size); }
int SettingsStore::FileSizeIndex() { return ReadInteger("FileSizeIndx", 1); }
bool SettingsStore::SetFileSizeIndex(int index) { return WriteInteger("FileSizeIndx", index); }
int SettingsStore::ImmichDefaultFileSize() { return ReadInteger("ImmichDefFileSize", 1); }
bool SettingsStore::SetImmichDefaultFileSize(int size) { return WriteInteger("ImmichDefFileSize", size); }
int SettingsStore::ImmichFileSizeIndex() { return ReadInteger("ImmichFileSizeIndx", 0); }
bool SettingsStore::SetImmichFileSizeIndex(int index) { return WriteInteger("ImmichFileSizeIndx", index); }
bool SettingsStore::KeepLoginDetails() { return ReadBool("SaveRegInfo", true); }
bool SettingsStore::SetKeepLoginDetails(bool value) { return WriteBool("SaveRegInfo", value); }
bool SettingsStore::GetStayOnTop() { return ReadBool("StayOnTop", false); }
bool SettingsStore::SetStayOnTop(bool value) { return WriteBool("StayOnTop", value); }
bool SettingsStore::SetLastService(int serviceKind) { return WriteInteger("ServIndx", serviceKind); }
int SettingsStore::GetUploadJobs() { return ReadInteger("UploadJobs", 0); }
bool SettingsStore::SetUploadJobs(int jobs) { return WriteInteger("UploadJobs", jobs); }

int SettingsStore::GetTitleFrom() { return ReadInteger("TitleFrom", 0); }
bool SettingsStore::SetTitleFrom(int source) { return WriteInteger("TitleFrom", source); }
int SettingsStore::GetStripLocation() { return ReadInteger("StripLocation", 0); }
bool SettingsStore::SetStripLocation(int level) { return WriteInteger("StripLocation", level); }
bool SettingsStore::GetStripAllMetadata() { return ReadBool("StripAllMetadata", false); }
bool SettingsStore::SetStripAllMetadata(bool on) { return WriteBool("StripAllMetadata", on); }
std::string SettingsStore::GetLocationNoteShown() { return ReadString("LocationNoteShown", ""); }
bool SettingsStore::SetLocationNoteShown(std::string_view services) {
  return WriteString("LocationNoteShown", services);
}

int SettingsStore::GetColorScheme() {
  SettingsPathSwitch sibling(kSiblingBasePath);
  return ReadInteger("Settings\\ColorScheme", 1);
}

int SettingsStore::ChosenColorScheme() { return ReadInteger("ColorScheme", -1); }
bool SettingsStore::SetChosenColorScheme(int scheme) { return WriteInteger("ColorScheme", scheme); }
std::string SettingsStore::ChosenLanguage() { return ReadString("Language", ""); }
bool SettingsStore::SetChosenLanguage(std::string_view name) { return WriteString("Language", name); }

std::string SettingsStore::FacebookApiKey() const { return Credential(&ServiceConfig::facebookApiKey); }
std::string SettingsStore::FacebookSecret() const { return Credential(&ServiceConfig::facebookSecret); }
std::string SettingsStore::FlickrApiKey() const { return Credential(&ServiceConfig::flickrApiKey); }
std::string SettingsStore::FlickrSecret() const { return Credential(&ServiceConfig::flickrSecret); }

SettingsPathSwitch::SettingsPathSwitch(std::string basePath) : kept_(SettingsStore::GetBasePath()) {
  SettingsStore::SetBasePath(std::move(basePath));
}

SettingsPathSwitch::~SettingsPathSwitch() { SettingsStore::SetBasePath(std::move(kept_)); }

}  // namespace skylift
