#include "settings/FileSettingsBackend.h"

#include <sys/stat.h>

#include <cerrno>

#include "app/AtomicFile.h"
#include "app/Paths.h"
#include "text/StrUtil.h"

namespace skylift {
namespace settings_file {
namespace {

// Larger than any settings file we write; anything bigger is not ours.
constexpr size_t kMaxFileSize = 1 << 20;

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool NeedsQuotes(std::string_view v) {
  if (v.empty()) return false;
  if (IsSpace(v.front()) || IsSpace(v.back()) || v.front() == '"') return true;
  for (unsigned char c : v)
    if (IsControl(c)) return true;
  return false;
}

std::string Quote(std::string_view v) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : v) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (IsControl(c)) {
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

bool Unquote(std::string_view q, std::string& out) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return false;
  q = q.substr(1, q.size() - 2);
  out.clear();
  for (size_t i = 0; i < q.size(); ++i) {
    const char c = q[i];
    if (c == '"') return false;  // a bare quote inside: not something we wrote
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == q.size()) return false;
    switch (q[i]) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'x': {
        if (i + 2 >= q.size()) return false;
        const int hi = HexDigitValue(q[i + 1]);
        const int lo = HexDigitValue(q[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// Temporary files of ReplaceFileAtomically: "<file>." and mkostemp's six characters.
const TempNames kTempNames{{"."}, {}, /*spareLowerCase=*/true};

}  // namespace

bool RemoveStaleTemps(const std::string& path) {
  // Writers hold this lock while their temporary file exists; when it is taken, a writer is busy.
  const std::string dir = FolderOf(path);
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 && errno == ENOENT) return true;  // no folder, nothing left behind
  FileLock lock;
  if (!lock.TryTake(dir, FileLock::On::Folder)) return false;
  return skylift::RemoveStaleTemps(path, kTempNames);
}

const std::string* Document::Find(std::string_view section, std::string_view name) const {
  for (const auto& s : sections)
    if (SameText(s.name, section)) {
      for (const auto& e : s.entries)
        if (SameText(e.name, name)) return &e.value;
      return nullptr;
    }
  return nullptr;
}

void Document::Set(std::string_view section, std::string_view name, std::string value) {
  Section* sec = nullptr;
  for (auto& s : sections)
    if (SameText(s.name, section)) {
      sec = &s;
      break;
    }
  if (!sec) {
    sections.push_back(Section{std::string(section), {}});
    sec = &sections.back();
  }
  for (auto& e : sec->entries)
    if (SameText(e.name, name)) {
      e.value = std::move(value);
      return;
    }
  sec->entries.push_back(Entry{std::string(name), std::move(value)});
}

bool ValidName(std::string_view name) {
  if (name.empty() || IsSpace(name.front()) || IsSpace(name.back())) return false;
  if (name.front() == '[' || name.front() == ';' || name.front() == '#') return false;
  for (unsigned char c : name)
    if (IsControl(c) || c == '=') return false;
  return true;
}

LoadStatus Parse(std::string_view bytes, Document& doc) {
  Document out;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  Section* current = nullptr;
  while (!bytes.empty()) {
    size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (unsigned char c : line)
      if (IsControl(c) && c != '\t') return LoadStatus::Damaged;
    line = TrimSpaces(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return LoadStatus::Damaged;
      const std::string_view name = TrimSpaces(line.substr(1, line.size() - 2));
      if (name.empty()) return LoadStatus::Damaged;
      current = nullptr;
      for (auto& s : out.sections)
        if (SameText(s.name, name)) current = &s;
      if (!current) {
        out.sections.push_back(Section{std::string(name), {}});
        current = &out.sections.back();
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (!current || eq == std::string_view::npos) return LoadStatus::Damaged;
    const std::string_view name = TrimSpaces(line.substr(0, eq));
    const std::string_view raw = TrimSpaces(line.substr(eq + 1));
    if (!ValidName(name)) return LoadStatus::Damaged;
    std::string value;
    if (!raw.empty() && raw.front() == '"') {
      if (!Unquote(raw, value)) return LoadStatus::Damaged;
    } else {
      value = std::string(raw);
    }
    bool seen = false;  // the first of a name wins
    for (const auto& e : current->entries)
      if (SameText(e.name, name)) seen = true;
    if (!seen) current->entries.push_back(Entry{std::string(name), std::move(value)});
  }
  doc = std::move(out);
  return LoadStatus::Ok;
}

LoadStatus Load(const std::string& path, Document& doc) {
  const SmallFileRead read = ReadSmallFile(path, kMaxFileSize);
  switch (read.status) {
    case SmallFileRead::Status::Ok:
      return Parse(read.bytes, doc);
    case SmallFileRead::Status::Missing:
      return LoadStatus::Missing;
    default:
      return LoadStatus::Damaged;
  }
}

std::string Serialize(const Document& doc) {
  std::string out = "; Settings, one line a setting. Rewritten whole by the program.\n";
  for (const auto& s : doc.sections) {
    out += "\n[" + s.name + "]\n";
    for (const auto& e : s.entries)
      out += e.name + "=" + (NeedsQuotes(e.value) ? Quote(e.value) : e.value) + "\n";
  }
  return out;
}

std::optional<std::string> ReadEntry(const std::string& path, std::string_view section,
                                     std::string_view name) {
  Document doc;
  if (Load(path, doc) != LoadStatus::Ok) return std::nullopt;
  if (const std::string* v = doc.Find(section, name)) return *v;
  return std::nullopt;
}

bool WriteEntry(const std::string& path, std::string_view section, std::string_view name,
                const std::string& value) {
  if (!ValidName(name) || !ValidName(section) || section.find(']') != std::string_view::npos) return false;
  const std::string dir = FolderOf(path);
  if (!MakeDirs(dir, 0700)) return false;
  FileLock lock;
  std::string error;
  if (lock.Take(dir, FileLock::On::Folder, LockWait{}, error) != FileLock::Result::Taken) return false;
  Document doc;
  switch (Load(path, doc)) {
    case LoadStatus::Ok: {
      const std::string* old = doc.Find(section, name);
      if (old && *old == value) return true;
      break;
    }
    case LoadStatus::Missing:
      break;
    case LoadStatus::Damaged:
      if (MoveAside(path, NumberedAside(path, ".damaged"), AsideMode::Move).status ==
          AsideResult::Status::Failed)
        return false;
      doc = Document{};
      break;
  }
  doc.Set(section, name, value);
  return ReplaceFileAtomically(path, ".", Serialize(doc), error);
}

}  // namespace settings_file

FileSettingsBackend::FileSettingsBackend(std::string root) : root_(std::move(root)) {}

std::string FileSettingsBackend::FileFor(std::string_view basePath) const {
  std::string rel;
  bool first = true;
  for (const std::string& part : SplitString(basePath, '\\')) {
    if (part.empty()) continue;
    // The registry's "Software" hive level has no counterpart under the config folder.
    if (first && SameText(part, "Software")) {
      first = false;
      continue;
    }
    first = false;
    if (part == "." || part == ".." || part.find('/') != std::string::npos) return {};
    rel += "/" + part;
  }
  if (rel.empty()) return {};
  return (root_.empty() ? UserConfigHome() : root_) + rel + "/" + kFileName;
}

void FileSettingsBackend::SweepOnce(const std::string& path) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (swept_.count(path)) return;
  if (settings_file::RemoveStaleTemps(path)) swept_.insert(path);
}

std::optional<SettingValue> FileSettingsBackend::Read(std::string_view basePath, std::string_view name) {
  const std::string path = FileFor(basePath);
  if (path.empty()) return std::nullopt;
  SweepOnce(path);
  auto text = settings_file::ReadEntry(path, kSection, name);
  if (!text) return std::nullopt;
  return SettingValue::Str(std::move(*text));
}

bool FileSettingsBackend::Write(std::string_view basePath, std::string_view name, const SettingValue& value) {
  const std::string path = FileFor(basePath);
  if (path.empty()) return false;
  SweepOnce(path);
  std::string text;
  switch (value.kind) {
    case SettingValue::Kind::None:
      break;
    case SettingValue::Kind::Integer:
      text = std::to_string(value.integer);
      break;
    case SettingValue::Kind::Text:
      text = value.text;
      break;
  }
  return settings_file::WriteEntry(path, kSection, name, text);
}

}  // namespace skylift
