#pragma once
// Hand encoders for account files, written apart from the production writer so that the tests
// check its bytes rather than repeat them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace skylift::test {

inline std::string LE(uint32_t v, int width) {
  std::string s;
  for (int i = 0; i < width; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}
inline std::string LE32(int32_t v) { return LE(static_cast<uint32_t>(v), 4); }
inline std::string Counted(std::string_view s) {
  return LE32(static_cast<int32_t>(s.size())) + std::string(s);
}
inline std::string Name(std::string_view n) {
  return std::string(1, static_cast<char>(n.size())) + std::string(n);
}
inline std::string IntProp(std::string_view name, int8_t v) {
  return Name(name) + '\x02' + static_cast<char>(v);
}
inline std::string BinProp(std::string_view name, std::string_view bytes) {
  return Name(name) + '\x0A' + Counted(bytes);
}

struct RawRecord {
  int32_t service = 0;
  std::string name;
  std::vector<std::string> cipher = {"", "", "", "", ""};  // UserName, EMail, Password, SessionId, SessionKey
  bool albumPart = true;
  int32_t albumIndex = 0;
  std::string albumsText;
};

inline RawRecord Raw(std::string name, int32_t service = 0) {
  RawRecord r;
  r.service = service;
  r.name = std::move(name);
  return r;
}

inline std::string Record(const RawRecord& r) {
  std::string s = LE32(r.service) + Counted(r.name);
  for (const auto& c : r.cipher) s += Counted(c);
  if (r.albumPart) s += LE32(r.albumIndex) + Counted(r.albumsText);
  return s;
}

inline std::string Block(const std::vector<RawRecord>& records) {
  std::string s = LE32(static_cast<int32_t>(records.size()));
  for (const auto& r : records) s += Record(r);
  return s;
}

// "CurrentIndex" -1, "Version" (left out when negative), "accounts_", end byte.
inline std::string AccountFile(int version, const std::string& block, int8_t index = -1) {
  std::string s = IntProp("AccntIndex", index);
  if (version >= 0) s += IntProp("Version", static_cast<int8_t>(version));
  return s + BinProp("FAccnts", block) + '\0';
}

}  // namespace skylift::test
