#include "queue/NotQueued.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "queue/FileQueue.h"
#include "settings/LanguageTables.h"

namespace skylift {

std::optional<NotQueuedReason> NamedPathMissing(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return std::nullopt;
  const int error = errno;
  struct stat link {};
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) return NotQueuedReason::DanglingLink;
  return error == ENOENT || error == ENOTDIR ? NotQueuedReason::Missing : NotQueuedReason::Unreadable;
}

std::optional<NotQueuedReason> NamedFileProblem(const std::string& path,
                                                const std::function<bool(const std::string&)>& isImage) {
  if (auto missing = NamedPathMissing(path)) return missing;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return NotQueuedReason::Missing;  // gone meanwhile
  if (!S_ISREG(st.st_mode)) return NotQueuedReason::NotAFile;
  if (::access(path.c_str(), R_OK) != 0) return NotQueuedReason::Unreadable;
  if (!IsWantedFileName(ExtractFileName(path))) return NotQueuedReason::NeverSent;
  if (st.st_size == 0) return NotQueuedReason::Empty;
  if (!IsQueueableFile(path, isImage)) return NotQueuedReason::NotAPicture;
  return std::nullopt;
}

std::string NotQueuedText(NotQueuedReason reason) {
  switch (reason) {
    case NotQueuedReason::Missing:
      return Lang("ALS_NQ_MISSING");
    case NotQueuedReason::DanglingLink:
      return Lang("ALS_NQ_DANGLING_LINK");
    case NotQueuedReason::Unreadable:
      return Lang("ALS_NQ_UNREADABLE");
    case NotQueuedReason::NotAFile:
      return Lang("ALS_NQ_NOT_A_FILE");
    case NotQueuedReason::NeverSent:
      return Lang("ALS_NQ_NEVER_SENT");
    case NotQueuedReason::Empty:
      return Lang("ALS_NQ_EMPTY");
    case NotQueuedReason::NotAPicture:
      return Lang("ALS_NQ_NOT_A_PICTURE");
    case NotQueuedReason::NoPictures:
      return Lang("ALS_NQ_NO_PICTURES");
  }
  return {};
}

std::string NotQueuedList(const std::vector<NotQueuedFile>& files) {
  std::string out;
  for (const auto& f : files) {
    if (!out.empty()) out += "\n";
    out += f.path + ": " + NotQueuedText(f.reason);
  }
  return out;
}

}  // namespace skylift
