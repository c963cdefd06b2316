#include "app/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace skylift {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string Home() {
  std::string h = Env("HOME");
  if (!h.empty()) return h;
  if (const passwd* pw = getpwuid(getuid())) return pw->pw_dir;
  return "/tmp";
}

}  // namespace

std::string UserConfigHome() {
  std::string v = Env("XDG_CONFIG_HOME");
  return (!v.empty() && v[0] == '/') ? v : Home() + "/.config";
}

std::string UserDataHome() {
  std::string v = Env("XDG_DATA_HOME");
  return (!v.empty() && v[0] == '/') ? v : Home() + "/.local/share";
}

std::string UserCacheHome() {
  std::string v = Env("XDG_CACHE_HOME");
  return (!v.empty() && v[0] == '/') ? v : Home() + "/.cache";
}

std::string TempDir() {
  std::string v = Env("TMPDIR");
  return (!v.empty() && v[0] == '/') ? v : "/tmp";
}

std::string UserRuntimeDir() {
  std::string v = Env("XDG_RUNTIME_DIR");
  if (!v.empty() && v[0] == '/') return v;
  std::string dir = TempDir() + "/skylift-" + std::to_string(getuid());
  MakeDirs(dir, 0700);
  return dir;
}

bool MakeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirs(path.substr(0, slash), mode)) return false;
  return mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0 || errno == EEXIST;
}

}  // namespace skylift
