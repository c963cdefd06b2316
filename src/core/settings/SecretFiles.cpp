#include "settings/SecretFiles.h"

#include <sys/stat.h>

#include <cstdio>

#include "settings/PassPhrase.h"

namespace skylift {
namespace {

bool PlainSecret(const std::string& value) { return !value.empty() && value.rfind(kCipherPrefix, 0) != 0; }

// The path as one shell word.
std::string ShellWord(const std::string& s) {
  if (!s.empty() &&
      s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,:@") ==
          std::string::npos)
    return s;
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A warning when others (group or anyone) can read the file, else empty.
std::string Check(const std::string& path, const char* what) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if ((st.st_mode & (S_IRGRP | S_IROTH)) == 0) return {};
  char mode[8];
  std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
  return path + " holds " + what + " and other users can read it (mode " + mode + "); fix: chmod 600 " +
         ShellWord(path);
}

}  // namespace

bool ConfigHoldsPlainSecret(const ServiceConfig& cfg) {
  return PlainSecret(cfg.flickrSecret) || PlainSecret(cfg.facebookSecret) ||
         PlainSecret(cfg.googleClientSecret) || !cfg.cipherPassPhrase.empty();
}

std::vector<std::string> ReadableSecretWarnings(const ServiceConfig& cfg) {
  std::vector<std::string> warnings;
  if (ConfigHoldsPlainSecret(cfg))
    if (auto w = Check(cfg.sourcePath, "secrets"); !w.empty()) warnings.push_back(std::move(w));
  if (cfg.cipherPassPhrase.empty())
    if (auto w = Check(PassPhraseFilePath(cfg), "the account file's pass phrase"); !w.empty())
      warnings.push_back(std::move(w));
  return warnings;
}

}  // namespace skylift
