#include "app/UrlOpener.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "app/Paths.h"
#include "app/SingleInstance.h"
#include "text/StrUtil.h"

extern char** environ;

namespace skylift {
namespace {

constexpr std::string_view kPagePrefix = "skylift-open-";
constexpr std::string_view kPageSuffix = ".html";

std::string HtmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool WriteAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Starts program with one argument and reaps it on a thread of its own (xdg-open may stay
// until the browser closes).
bool Spawn(const std::string& program, const std::string& argument) {
  std::string prog = program;
  std::string arg = argument;
  char* argv[] = {prog.data(), arg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, prog.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

// Removes `path` after `life` from a process of its own, which outlives this one if need be.
// Between fork and _exit only async-signal-safe calls: this process may have other threads.
void RemoveLater(const std::string& path, std::chrono::milliseconds life) {
  const long long ms = life.count() < 0 ? 0 : life.count();
  const timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  const char* p = path.c_str();
  const pid_t child = fork();
  if (child < 0) return;  // the next start removes it
  if (child == 0) {
    // The grandchild belongs to init once the child ends, so nobody has to reap it. It keeps no
    // descriptor of ours: a pipe held open would keep a reader of our output waiting.
    if (fork() == 0) {
      const int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
      }
      syscall(SYS_close_range, 3U, ~0U, 0U);
      setsid();
      timespec left = wait;
      while (nanosleep(&left, &left) != 0 && errno == EINTR) {
      }
      unlink(p);
    }
    _exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool IsBrowserUrl(const std::string& url) {
  if (!StartsWithText(url, "http://") && !StartsWithText(url, "https://")) return false;
  for (char c : url)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

bool UrlMayCarrySecret(const std::string& url) { return url.find_first_of("?#") != std::string::npos; }

std::string ForwardingPage(const std::string& url) {
  const std::string href = HtmlEscape(url);
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
         "<meta name=\"referrer\" content=\"no-referrer\">\n"
         "<meta http-equiv=\"refresh\" content=\"0;url=" +
         href +
         "\">\n"
         "<title>Skylift</title></head>\n<body><p><a href=\"" +
         href + "\">Continue</a></p></body></html>\n";
}

void RemoveStaleLinkPages(const std::string& folder, std::chrono::milliseconds life) {
  const std::string dir = folder.empty() ? UserRuntimeDir() : folder;
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  const auto now = std::chrono::system_clock::now();
  while (const dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    if (name.size() <= kPagePrefix.size() + kPageSuffix.size() ||
        name.substr(0, kPagePrefix.size()) != kPagePrefix ||
        name.substr(name.size() - kPageSuffix.size()) != kPageSuffix)
      continue;
    struct stat st {};
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != geteuid())
      continue;
    const auto written =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (now - written >= life) unlinkat(dirfd(d), e->d_name, 0);
  }
  closedir(d);
}

bool XdgUrlOpener::Open(const std::string& url) {
  problem_.clear();
  if (!IsBrowserUrl(url)) return false;
  if (!UrlMayCarrySecret(url)) return Spawn(options_.program, url);

  const std::string dir = options_.pageFolder.empty() ? UserRuntimeDir() : options_.pageFolder;
  // In a folder another user owns or may write to, the page could be read or swapped.
  if (std::string why; !IsPrivateFolder(dir, &why)) {
    problem_ = "the runtime folder is not safe for the sign-in page: " + why;
    return false;
  }
  RemoveStaleLinkPages(dir, options_.pageLife);
  std::string path = dir + "/" + std::string(kPagePrefix) + "XXXXXX" + std::string(kPageSuffix);
  const int fd = mkostemps(path.data(), static_cast<int>(kPageSuffix.size()), O_CLOEXEC);  // mode 0600
  if (fd < 0) return false;
  const bool written = WriteAll(fd, ForwardingPage(url));
  if (close(fd) != 0 || !written || !Spawn(options_.program, path)) {
    unlink(path.c_str());
    return false;
  }
  RemoveLater(path, options_.pageLife);
  return true;
}

}  // namespace skylift
