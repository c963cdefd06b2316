#include "app/HandOffReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "app/ProfileFile.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

constexpr std::string_view kSectionFiles = "FILES";
constexpr std::string_view kSectionFilterPresets = "FILTERPRESETS";

enum class ReadProblem { None, Unreadable, NotRegular, TooLarge };

// Whole file through one descriptor, so that what is checked is what is read; `st` is the
// descriptor's stat (the file that was read).
ReadProblem ReadSmallFile(const std::string& path, std::string& bytes, struct stat& st, int& error) {
  // O_NONBLOCK: should the path have turned into a FIFO since it was checked, open must not hang.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = errno;
    return ReadProblem::Unreadable;
  }
  ReadProblem problem = ReadProblem::None;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    problem = ReadProblem::NotRegular;
  } else if (static_cast<uint64_t>(st.st_size) > kMaxHandOffFileBytes) {
    problem = ReadProblem::TooLarge;
  } else {
    char buf[8192];
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = errno;
        problem = ReadProblem::Unreadable;
        break;
      }
      if (n == 0) break;
      if (bytes.size() + static_cast<size_t>(n) > kMaxHandOffFileBytes) {
        problem = ReadProblem::TooLarge;  // grew while being read
        break;
      }
      bytes.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  if (problem != ReadProblem::None) bytes.clear();
  return problem;
}

std::optional<std::string> ReadSmallFile(const std::string& path) {
  std::string bytes;
  struct stat st {};
  int error = 0;
  if (ReadSmallFile(path, bytes, st, error) != ReadProblem::None) return std::nullopt;
  return bytes;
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
  std::string bytes;
  struct stat read {};
  int error = 0;
  switch (ReadSmallFile(path, bytes, read, error)) {
    case ReadProblem::None:
      break;
    case ReadProblem::TooLarge:
      r.problem =
          "too large for a hand-off file (more than " + std::to_string(kMaxHandOffFileBytes >> 20) + " MB)";
      break;
    case ReadProblem::NotRegular:
      r.problem = "not a regular file";
      break;
    case ReadProblem::Unreadable:
      r.problem = std::strerror(error);
      break;
  }
  // A file that was not read forgets the previous one's contents all the same.
  r.loaded = reader.LoadFromText(path, bytes) && r.problem.empty();
  if (!r.loaded) {
    // Whatever else the path names (a photo given by mistake) is never ours to delete.
    if (r.problem.empty())
      r.problem = "not a hand-off file (it has no [" + reader.SectionName() + "] section)";
    return r;
  }
  r.languageName = reader.LangName();
  r.colorScheme = reader.ColorScheme();
  // Only the file that was read goes: a path swapped for another file meanwhile keeps it.
  struct stat now {};
  if (lstat(path.c_str(), &now) == 0 && now.st_dev == read.st_dev && now.st_ino == read.st_ino)
    r.removed = unlink(path.c_str()) == 0;
  return r;
}

std::string HandOffFileProblem(const std::string& path) {
  if (!HandOffFileExists(path)) return "no hand-off file";
  std::string bytes;
  struct stat st {};
  int error = 0;
  switch (ReadSmallFile(path, bytes, st, error)) {
    case ReadProblem::None:
      break;
    case ReadProblem::TooLarge:
      return "too large for a hand-off file (more than " + std::to_string(kMaxHandOffFileBytes >> 20) +
             " MB)";
    case ReadProblem::NotRegular:
      return "not a regular file";
    case ReadProblem::Unreadable:
      return std::strerror(error);
  }
  HandOffReader reader;
  if (!reader.LoadFromText(path, bytes))
    return "not a hand-off file (it has no [" + reader.SectionName() + "] section)";
  return {};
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
