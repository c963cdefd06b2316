#include "app/ProfileFile.h"

#include <fstream>
#include <iterator>

#include "text/StrUtil.h"

namespace skylift {
namespace {

std::string ToUtf8(std::string_view bytes) {
  auto u16 = [&](bool littleEndian) {
    std::u16string s;
    s.reserve(bytes.size() / 2);
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      const auto a = static_cast<unsigned char>(bytes[i]);
      const auto b = static_cast<unsigned char>(bytes[i + 1]);
      s += static_cast<char16_t>(littleEndian ? (a | (b << 8)) : ((a << 8) | b));
    }
    return Utf16ToUtf8(s);
  };
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE)
    return u16(true);
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
      static_cast<unsigned char>(bytes[1]) == 0xFF)
    return u16(false);
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::string(bytes.substr(3));
  return std::string(bytes);
}

std::string Unquote(std::string v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

ProfileFile ProfileFile::Parse(std::string_view bytes) {
  ProfileFile pf;
  const std::string text = ToUtf8(bytes);
  Section* current = nullptr;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(std::string_view(text).substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      std::string name = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      const auto [it, added] = pf.sectionIndex_.try_emplace(LowerCase(name), pf.sections_.size());
      if (added) pf.sections_.push_back(Section{std::move(name), {}, {}});
      // A section named again continues the first one of that name.
      current = &pf.sections_[it->second];
      continue;
    }
    if (!current) continue;
    const size_t eq = line.find('=');
    std::string key = Trim(line.substr(0, eq));
    if (key.empty()) continue;
    const auto [it, added] = current->index.try_emplace(LowerCase(key), current->entries.size());
    if (!added) continue;  // the first key of a name wins
    std::string value = eq == std::string::npos ? std::string() : Unquote(Trim(line.substr(eq + 1)));
    current->entries.push_back(Entry{std::move(key), std::move(value)});
  }
  return pf;
}

std::optional<ProfileFile> ProfileFile::Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return Parse(bytes);
}

const ProfileFile::Section* ProfileFile::Find(std::string_view section) const {
  const auto it = sectionIndex_.find(LowerCase(section));
  return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

bool ProfileFile::HasSection(std::string_view section) const { return Find(section) != nullptr; }

std::vector<std::string> ProfileFile::Keys(std::string_view section) const {
  std::vector<std::string> keys;
  if (const Section* s = Find(section))
    for (const auto& e : s->entries) keys.push_back(e.key);
  return keys;
}

const std::vector<ProfileFile::Entry>& ProfileFile::Entries(std::string_view section) const {
  static const std::vector<Entry> kNone;
  const Section* s = Find(section);
  return s ? s->entries : kNone;
}

std::optional<std::string> ProfileFile::Value(std::string_view section, std::string_view key) const {
  const Section* s = Find(section);
  if (!s) return std::nullopt;
  const auto it = s->index.find(LowerCase(key));
  if (it == s->index.end()) return std::nullopt;
  return s->entries[it->second].value;
}

std::string ProfileFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  auto v = Value(section, key);
  return v ? *v : std::string(def);
}

long long ProfileFile::ReadInteger(std::string_view section, std::string_view key, long long def) const {
  auto v = Value(section, key);
  long long n = 0;
  if (v && TryStrToInt(*v, n)) return n;
  return def;
}

}  // namespace skylift
