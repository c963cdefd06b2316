#include "app/ProfileFile.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "text/StrUtil.h"
#include "text/TextDecode.h"

namespace skylift {
namespace {

std::string_view TrimView(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return s.substr(b, e - b);
}

std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

// Names match without regard to (ASCII) case, so they are hashed case-folded.
uint64_t NameHash(std::string_view name) {
  TextHash h;
  char folded[64];
  while (!name.empty()) {
    const size_t n = std::min(name.size(), sizeof folded);
    for (size_t i = 0; i < n; ++i) {
      const char c = name[i];
      folded[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    h.Add(std::string_view(folded, n));
    name.remove_prefix(n);
  }
  return h.Value();
}

}  // namespace

ProfileFile ProfileFile::Parse(std::string_view bytes) {
  ProfileFile pf;
  const std::string converted = DecodeMarkedText(bytes);
  const std::string_view text = converted;
  Section* current = nullptr;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = TrimView(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      const std::string_view name =
          TrimView(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
      // A section named again continues the first one of that name.
      current = pf.Find(name);
      if (!current) {
        pf.sections_.push_back(Section{std::string(name), {}, {}});
        pf.sectionIndex_.Insert(NameHash(name), pf.sections_.size());
        current = &pf.sections_.back();
      }
      continue;
    }
    if (!current) continue;
    const size_t eq = line.find('=');
    const std::string_view key = TrimView(line.substr(0, eq));
    if (key.empty() || FindEntry(*current, key)) continue;  // the first key of a name wins
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : Unquote(TrimView(line.substr(eq + 1)));
    current->entries.push_back(Entry{std::string(key), std::string(value)});
    current->index.Insert(NameHash(key), current->entries.size());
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
  const Section* found = nullptr;
  sectionIndex_.Visit(NameHash(section), [&](uint64_t id) {
    const Section& s = sections_[id - 1];
    if (SameText(s.name, section)) found = &s;
    return found != nullptr;
  });
  return found;
}

ProfileFile::Section* ProfileFile::Find(std::string_view section) {
  return const_cast<Section*>(static_cast<const ProfileFile*>(this)->Find(section));
}

const ProfileFile::Entry* ProfileFile::FindEntry(const Section& s, std::string_view key) {
  const Entry* found = nullptr;
  s.index.Visit(NameHash(key), [&](uint64_t id) {
    const Entry& e = s.entries[id - 1];
    if (SameText(e.key, key)) found = &e;
    return found != nullptr;
  });
  return found;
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
  const Entry* e = s ? FindEntry(*s, key) : nullptr;
  if (!e) return std::nullopt;
  return e->value;
}

std::string ProfileFile::ReadString(std::string_view section, std::string_view key,
                                    std::string_view def) const {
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
