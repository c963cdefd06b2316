#include "app/DataDirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace skylift {
namespace {

bool IsDir(const std::string& p) {
  struct stat st {};
  return !p.empty() && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string ProgramDir() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  const std::string p(buf, static_cast<size_t>(n));
  const size_t slash = p.find_last_of('/');
  return slash == 0 ? "/" : p.substr(0, slash);
}

std::vector<std::string> DataDirCandidates(const std::string& programDir, const std::string& fallback) {
  std::vector<std::string> out;
  if (const char* env = std::getenv("SKYLIFT_DATA_DIR"); env && *env) out.emplace_back(env);
  out.push_back(programDir + "/../share/skylift");
  out.push_back(programDir);
  if (!fallback.empty()) out.push_back(fallback);
  return out;
}

std::string FindDataDir(const std::string& programDir, const std::string& fallback) {
  for (const auto& c : DataDirCandidates(programDir, fallback))
    if (IsDir(c + "/lang")) return c;
  return {};
}

std::string FindLanguageFolder(const std::string& programDir, const std::string& fallback) {
  if (const char* env = std::getenv("SKYLIFT_LANG_DIR"); env && *env) return env;
  const std::string data = FindDataDir(programDir, fallback);
  return data.empty() ? std::string() : data + "/lang";
}

}  // namespace skylift
