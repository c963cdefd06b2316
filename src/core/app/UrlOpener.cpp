#include "app/UrlOpener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "text/StrUtil.h"

extern char** environ;

namespace skylift {

bool IsBrowserUrl(const std::string& url) {
  if (!StartsWithText(url, "http://") && !StartsWithText(url, "https://")) return false;
  for (char c : url)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

bool XdgUrlOpener::Open(const std::string& url) {
  if (!IsBrowserUrl(url)) return false;
  std::string prog = "xdg-open";
  std::string arg = url;
  char* argv[] = {prog.data(), arg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
  // xdg-open may stay until the browser closes; reap it without waiting here.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace skylift
