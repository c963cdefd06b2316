#include "settings/IniRegistry.h"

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
std::string gBasePath = TIniRegistry::kDefaultBasePath;
std::shared_ptr<TSettingsBackend> gDefaultBackend;
std::optional<ServiceConfig> gServiceConfig;

std::shared_ptr<TSettingsBackend> DefaultBackend() {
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

TIniRegistry::TIniRegistry() : FRegistry(DefaultBackend()) {}

TIniRegistry::TIniRegistry(std::shared_ptr<TSettingsBackend> backend)
    : FRegistry(backend ? std::move(backend) : DefaultBackend()) {}

TIniRegistry::~TIniRegistry() = default;

std::string TIniRegistry::GetBasePath() {
  std::lock_guard lock(gMutex);
  return gBasePath;
}

void TIniRegistry::SetBasePath(std::string basePath) {
  std::lock_guard lock(gMutex);
  gBasePath = std::move(basePath);
}

void TIniRegistry::SetDefaultBackend(std::shared_ptr<TSettingsBackend> backend) {
  std::lock_guard lock(gMutex);
  gDefaultBackend = std::move(backend);
}

void TIniRegistry::SetServiceConfig(const ServiceConfig& cfg) {
  std::lock_guard lock(gMutex);
  gServiceConfig = cfg;
}

std::string TIniRegistry::IniFileName() {
  std::string exe(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
  exe.resize(n > 0 ? static_cast<size_t>(n) : 0);
  const size_t slash = exe.find_last_of('/');
  return (slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1)) + "csl.ini";
}

std::optional<TSettingValue> TIniRegistry::ReadValue(std::string_view name, const TSettingValue& def) {
  if (!FUseRegistry) {
    // Ini mode reads only; a missing entry is not created.
    auto text = settings_file::ReadEntry(IniFileName(), FSection, name);
    if (!text) return std::nullopt;
    return TSettingValue::Str(std::move(*text));
  }
  const std::string base = GetBasePath();
  auto value = FRegistry->Read(base, name);
  if (!value) FRegistry->Write(base, name, def);  // first use stores the default
  return value;
}

bool TIniRegistry::WriteValue(std::string_view name, const TSettingValue& value) {
  if (FUseRegistry) return FRegistry->Write(GetBasePath(), name, value);
  const std::string text =
      value.kind == TSettingValue::Kind::Integer ? std::to_string(value.integer) : value.text;
  return settings_file::WriteEntry(IniFileName(), FSection, name, text);
}

bool TIniRegistry::ReadBool(std::string_view name, bool def) {
  const auto v = ReadValue(name, TSettingValue::Int(def ? 1 : 0));
  if (!v) return def;
  int n = 0;
  switch (v->kind) {
    case TSettingValue::Kind::Integer:
      return v->integer != 0;
    case TSettingValue::Kind::Text:
      return TextToInt(v->text, n) ? n != 0 : def;
    case TSettingValue::Kind::None:
      break;
  }
  return def;
}

int TIniRegistry::ReadInteger(std::string_view name, int def) {
  const auto v = ReadValue(name, TSettingValue::Int(def));
  if (!v) return def;
  int n = 0;
  switch (v->kind) {
    case TSettingValue::Kind::Integer:
      return v->integer;
    case TSettingValue::Kind::Text:
      return TextToInt(v->text, n) ? n : def;
    case TSettingValue::Kind::None:
      break;
  }
  return def;
}

std::string TIniRegistry::ReadString(std::string_view name, std::string_view def) {
  const auto v = ReadValue(name, TSettingValue::Str(std::string(def)));
  if (!v) return std::string(def);
  switch (v->kind) {
    case TSettingValue::Kind::Text:
      return v->text;
    case TSettingValue::Kind::Integer:
      return std::to_string(v->integer);
    case TSettingValue::Kind::None:
      break;
  }
  return {};  // a key without a value reads as an empty text
}

bool TIniRegistry::WriteBool(std::string_view name, bool value) {
  return WriteValue(name, TSettingValue::Int(value ? 1 : 0));
}

bool TIniRegistry::WriteInteger(std::string_view name, int value) {
  return WriteValue(name, TSettingValue::Int(value));
}

bool TIniRegistry::WriteString(std::string_view name, std::string_view value) {
  return WriteValue(name, TSettingValue::Str(std::string(value)));
}

std::string TIniRegistry::GetDefAlbumName() { return ReadString("DefAlbumName", ""); }
bool TIniRegistry::SetDefAlbumName(std::string_view accntName) {
  return WriteString("DefAlbumName", accntName);
}
int TIniRegistry::GetDefFileSize() { return ReadInteger("DefFileSize", 1); }
bool TIniRegistry::SetDefFileSize(int size) { return WriteInteger("DefFileSize", size); }
int TIniRegistry::GetFileSizeIndx() { return ReadInteger("FileSizeIndx", 1); }
bool TIniRegistry::SetFileSizeIndx(int index) { return WriteInteger("FileSizeIndx", index); }
bool TIniRegistry::GetSaveRegInfo() { return ReadBool("SaveRegInfo", true); }
bool TIniRegistry::SetSaveRegInfo(bool value) { return WriteBool("SaveRegInfo", value); }
bool TIniRegistry::GetStayOnTop() { return ReadBool("StayOnTop", false); }
bool TIniRegistry::SetStayOnTop(bool value) { return WriteBool("StayOnTop", value); }
bool TIniRegistry::SetServIndx(int serviceKind) { return WriteInteger("ServIndx", serviceKind); }
int TIniRegistry::GetUploadJobs() { return ReadInteger("UploadJobs", 0); }
bool TIniRegistry::SetUploadJobs(int jobs) { return WriteInteger("UploadJobs", jobs); }

int TIniRegistry::GetColorScheme() {
  TBasePathSwitch sibling(kSiblingBasePath);
  return ReadInteger("Settings\\ColorScheme", 1);
}

std::string TIniRegistry::FacebookApiKey() const { return Credential(&ServiceConfig::facebookApiKey); }
std::string TIniRegistry::FacebookSecret() const { return Credential(&ServiceConfig::facebookSecret); }
std::string TIniRegistry::FlickrApiKey() const { return Credential(&ServiceConfig::flickrApiKey); }
std::string TIniRegistry::FlickrSecret() const { return Credential(&ServiceConfig::flickrSecret); }

TBasePathSwitch::TBasePathSwitch(std::string basePath) : kept_(TIniRegistry::GetBasePath()) {
  TIniRegistry::SetBasePath(std::move(basePath));
}

TBasePathSwitch::~TBasePathSwitch() { TIniRegistry::SetBasePath(std::move(kept_)); }

}  // namespace skylift
