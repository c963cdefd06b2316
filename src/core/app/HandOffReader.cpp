#include "app/HandOffReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "app/ProfileFile.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

constexpr std::string_view kSectionFiles = "FILES";
constexpr std::string_view kSectionFilterPresets = "FILTERPRESETS";

// Whole file, or nothing when it cannot be read, is not a regular file or is too large.
std::optional<std::string> ReadSmallFile(const std::string& path) {
  // O_NONBLOCK: should the path have turned into a FIFO since it was checked, open must not hang.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> result;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kMaxHandOffFileBytes) {
    std::string bytes;
    char buf[8192];
    bool ok = true;
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      if (bytes.size() + static_cast<size_t>(n) > kMaxHandOffFileBytes) {
        ok = false;  // grew while being read
        break;
      }
      bytes.append(buf, static_cast<size_t>(n));
    }
    if (ok) result = std::move(bytes);
  }
  close(fd);
  return result;
}

}  // namespace

bool HandOffFileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string HandOffReader::SectionNameFor(std::string_view path) {
  std::string_view name = path;
  if (const size_t slash = name.find_last_of('/'); slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  if (const size_t dot = name.find_last_of('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  std::string section(name);
  constexpr std::string_view kOpen = "Open_";
  if (const size_t at = FindText(section, kOpen); at != std::string::npos) section.erase(at, kOpen.size());
  return UpperCase(section);
}

void HandOffReader::Begin(const std::string& path) {
  handOffPath_ = path;
  sectionName_ = SectionNameFor(path);
  langName_.clear();
  colorScheme_ = -1;
  files_.clear();
  filterPresets_.clear();
}

bool HandOffReader::Read(const ProfileFile& pf) {
  if (!pf.HasSection(sectionName_)) return false;
  langName_ = pf.ReadString(sectionName_, "Language");
  // Out of the 16-bit range counts as not a number rather than wrapping to some other scheme.
  const long long scheme = pf.ReadInteger(sectionName_, "Color_scheme", -1);
  colorScheme_ =
      (scheme >= std::numeric_limits<int16_t>::min() && scheme <= std::numeric_limits<int16_t>::max())
          ? static_cast<int16_t>(scheme)
          : int16_t{-1};
  // Entries stay whole: the queue takes the path from each (FileQueue::AddFileList), and
  // cutting here as well would leave it nothing.
  for (const auto& e : pf.Entries(kSectionFiles)) files_.push_back(e.value);
  if (pf.HasSection(kSectionFilterPresets)) filterPresets_ = pf.Keys(kSectionFilterPresets);
  return true;
}

bool HandOffReader::LoadFromFile(const std::string& path) {
  if (!HandOffFileExists(path)) return false;
  Begin(path);
  // A file that cannot be read gives the defaults, as an empty one does.
  const auto bytes = ReadSmallFile(path);
  return Read(ProfileFile::Parse(bytes ? std::string_view(*bytes) : std::string_view()));
}

bool HandOffReader::LoadFromText(const std::string& path, std::string_view bytes) {
  Begin(path);
  return Read(ProfileFile::Parse(bytes));
}

HandOffFileResult ProcessOpenFile(HandOffReader& reader, const std::string& path) {
  HandOffFileResult r;
  if (!HandOffFileExists(path)) return r;
  r.found = true;
  r.loaded = reader.LoadFromFile(path);
  if (r.loaded) {
    r.languageName = reader.LangName();
    r.colorScheme = reader.ColorScheme();
  }
  // Gone whether or not it could be used; a failed delete is not reported to anyone.
  unlink(path.c_str());
  return r;
}

std::optional<std::string> COpenHandOffPath(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[0] != "COPEN") return std::nullopt;
  if (!HandOffFileExists(args[1])) return std::nullopt;
  return args[1];
}

std::optional<std::string> COpenHandOffPath(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc && argv && argv[i]; ++i) args.emplace_back(argv[i]);
  return COpenHandOffPath(args);
}

}  // namespace skylift
