#pragma once
// Where SettingsStore keeps its values. A setting called N lives at base path + N, as in the
// Windows registry; the Linux backend keeps one settings file per base path.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skylift {

struct SettingValue {
  enum class Kind {
    None,     // the key exists but holds no value
    Integer,  // a 32-bit integer (registry DWORD); Booleans are 0 and 1
    Text,
  };
  Kind kind = Kind::None;
  std::int32_t integer = 0;
  std::string text;

  static SettingValue Int(std::int32_t v) { return {Kind::Integer, v, {}}; }
  static SettingValue Str(std::string v) { return {Kind::Text, 0, std::move(v)}; }
};

class SettingsBackend {
 public:
  virtual ~SettingsBackend() = default;
  // nullopt when the key does not exist. A store that cannot be read reads as empty; I/O
  // problems are never thrown.
  virtual std::optional<SettingValue> Read(std::string_view basePath, std::string_view name) = 0;
  // Creates the key when missing. False when the value could not be stored.
  virtual bool Write(std::string_view basePath, std::string_view name, const SettingValue& value) = 0;
};

}  // namespace skylift
