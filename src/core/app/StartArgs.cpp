#include "app/StartArgs.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string_view>

#include "app/HandOffChannel.h"
#include "app/HandOffReader.h"

namespace skylift {
namespace {

// The toolkit's own options; it reads them from the same command line.
constexpr std::array<std::string_view, 15> kToolkitOptionsWithValue = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
    "geometry", "qwindowicon",        "qwindowtitle",  "title",  "display",
    "style",    "stylesheet",         "session",       "name",   "fontengine"};
constexpr std::array<std::string_view, 7> kToolkitFlags = {
    "reverse", "nograb", "dograb", "sync", "widgetcount", "testability", "qmljsdebugger"};

std::string Absolute(std::string path, const std::string& workingDir) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  while (path.rfind("./", 0) == 0 && path.size() > 2) path.erase(0, 2);
  if (path == ".") return workingDir;
  if (path.front() == '/') return path;
  return (workingDir == "/" ? std::string() : workingDir) + "/" + path;
}

}  // namespace

StartArgs ParseStartArgs(const std::vector<std::string>& args, const std::string& workingDir) {
  StartArgs out;
  if (!args.empty() && args[0] == "COPEN") {
    out.kind = StartArgs::Kind::COpen;
    return out;
  }
  bool options = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.empty()) continue;
    if (options && a == "--") {
      options = false;
      continue;
    }
    if (options && a.size() > 1 && a[0] == '-') {
      if (a == "--help" || a == "-h" || a == "--version") {
        out.kind = a == "--version" ? StartArgs::Kind::Version : StartArgs::Kind::Help;
        out.files.clear();
        return out;
      }
      std::string_view name(a);
      name.remove_prefix(name.rfind("--", 0) == 0 ? 2 : 1);
      const size_t eq = name.find('=');
      const std::string_view bare = name.substr(0, eq);
      const auto known = [&](const auto& list) {
        return std::find(list.begin(), list.end(), bare) != list.end();
      };
      if (known(kToolkitOptionsWithValue)) {
        if (eq == std::string_view::npos) ++i;  // the value follows
        continue;
      }
      if (known(kToolkitFlags)) continue;
      out.kind = StartArgs::Kind::Usage;
      out.error = "unknown option " + a;
      out.files.clear();
      return out;
    }
    out.files.push_back(Absolute(a, workingDir));
  }
  return out;
}

bool FitsHandOffEntry(const std::string& path) {
  return !path.empty() && path.find_first_of("|\r\n") == std::string::npos;
}

std::string FilesHandOffText(const std::string& sectionName, const std::vector<std::string>& files) {
  std::string text = "[" + sectionName + "]\n[FILES]\n";
  size_t n = 0;
  for (const auto& f : files) text += std::to_string(++n) + "=" + f + "|\n";
  return text;
}

FilesHandOverResult HandFilesToRunningInstance(const std::vector<std::string>& files,
                                               const std::string& runtimeDir, int listenWaitMs,
                                               int answerWaitMs) {
  using Status = FilesHandOverResult::Status;
  FilesHandOverResult out;
  std::vector<std::string> fitting;
  for (const auto& f : files) (FitsHandOffEntry(f) ? fitting : out.skipped).push_back(f);

  std::string path = runtimeDir + "/Open_Skylift_XXXXXX.tmp";
  // The window takes at most this many characters of a handed path.
  if (path.size() > kHandOffMaxPathChars) {
    out.error = "the runtime folder " + runtimeDir + " has too long a name for a hand-off file";
    return out;
  }
  const int fd = mkstemps(path.data(), 4);  // 0600
  if (fd < 0) {
    out.error = "cannot make a hand-off file in " + runtimeDir + ": " + std::strerror(errno);
    return out;
  }
  const std::string text = FilesHandOffText(HandOffReader::SectionNameFor(path), fitting);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool written = done == text.size() && fsync(fd) == 0;
  const int writeErrno = errno;
  close(fd);
  if (!written) {
    unlink(path.c_str());
    out.error = "cannot write the hand-off file " + path + ": " + std::strerror(writeErrno);
    return out;
  }

  // The running instance takes its lock before its window opens the channel.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(listenWaitMs);
  HandOffSendResult sent;
  for (;;) {
    sent = SendHandOff(path, 0, runtimeDir, answerWaitMs);
    if (sent != HandOffSendResult::NoInstance || std::chrono::steady_clock::now() >= until) break;
    poll(nullptr, 0, 50);
  }
  switch (sent) {
    case HandOffSendResult::Handled:
      out.status = Status::HandedOver;
      unlink(path.c_str());  // normally gone already: the window deletes what it read
      break;
    case HandOffSendResult::NoAnswer:
      out.status = Status::NoAnswer;
      break;
    case HandOffSendResult::NoInstance:
      out.status = Status::NoInstance;
      unlink(path.c_str());
      break;
    case HandOffSendResult::Ignored:
    case HandOffSendResult::Failed:
      out.status = Status::Failed;
      out.error = "the running Skylift did not take the files";
      unlink(path.c_str());
      break;
  }
  return out;
}

}  // namespace skylift
