#include "settings/PassPhrase.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "app/Paths.h"
#include "settings/TextCipher.h"
#include "text/Digest.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

constexpr off_t kMaxPhraseFile = 4096;

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

std::string Reason(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

enum class ReadResult { Ok, Missing, Empty, Failed };

ReadResult ReadPhraseFile(const std::string& path, std::string& phrase, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadResult::Missing;
    SetError(error, Reason("cannot open the pass-phrase file", path));
    return ReadResult::Failed;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxPhraseFile) {
    close(fd);
    SetError(error, "the pass-phrase file " + path + " is not a small regular file");
    return ReadResult::Failed;
  }
  // Others must not read the key to the account file; tighten a loosened file.
  if ((st.st_mode & 077) != 0 && st.st_uid == geteuid()) fchmod(fd, 0600);
  std::string bytes(static_cast<size_t>(kMaxPhraseFile), '\0');
  size_t got = 0;
  for (;;) {
    const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetError(error, Reason("cannot read the pass-phrase file", path));
      close(fd);
      OPENSSL_cleanse(bytes.data(), bytes.size());
      return ReadResult::Failed;
    }
    if (n == 0 || got + static_cast<size_t>(n) == bytes.size()) {
      got += static_cast<size_t>(n);
      break;
    }
    got += static_cast<size_t>(n);
  }
  close(fd);
  phrase = Trim(std::string_view(bytes).substr(0, got));
  OPENSSL_cleanse(bytes.data(), bytes.size());
  if (phrase.empty()) {
    SetError(error, "the pass-phrase file " + path + " is empty");
    return ReadResult::Empty;
  }
  return ReadResult::Ok;
}

// Reads a file another process has just made; with the direct-create fallback it may still be
// empty for a moment.
bool ReadRacedFile(const std::string& path, std::string& phrase, std::string* error) {
  for (int attempt = 0;; ++attempt) {
    const ReadResult r = ReadPhraseFile(path, phrase, error);
    if (r == ReadResult::Ok) return true;
    if (r != ReadResult::Empty || attempt == 40) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

std::string NewPhrase() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  std::string phrase = Base64Encode(std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes));
  OPENSSL_cleanse(bytes, sizeof bytes);
  return phrase;
}

void SyncFolder(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// Makes the file with a fresh phrase, or reads the one another process made first.
bool CreatePhraseFile(const std::string& path, std::string& phrase, std::string* error) {
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  if (!MakeDirs(dir, 0700)) {
    SetError(error, Reason("cannot create the folder", dir));
    return false;
  }
  std::string fresh = NewPhrase();
  if (fresh.empty()) {
    SetError(error, "no secure random source for the pass phrase");
    return false;
  }
  const std::string content = fresh + "\n";

  // Written in full under a temporary name, then linked into place: link() never replaces an
  // existing file, and nobody can read a half-written phrase.
  std::string tmp = path + ".XXXXXX";
  const int fd = mkstemp(tmp.data());  // 0600, O_EXCL
  if (fd >= 0) {
    const bool written = WriteAll(fd, content) && fsync(fd) == 0;
    close(fd);
    const bool linked = written && link(tmp.c_str(), path.c_str()) == 0;
    const int linkErr = errno;
    unlink(tmp.c_str());
    if (linked) {
      SyncFolder(dir);
      phrase = std::move(fresh);
      return true;
    }
    if (written && linkErr == EEXIST) return ReadRacedFile(path, phrase, error);
    if (!written) {
      SetError(error, Reason("cannot write the pass-phrase file", tmp));
      return false;
    }
    // A file system without hard links: fall through to a direct exclusive create.
  }

  const int direct = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (direct < 0) {
    if (errno == EEXIST) return ReadRacedFile(path, phrase, error);
    SetError(error, Reason("cannot create the pass-phrase file", path));
    return false;
  }
  const bool ok = WriteAll(direct, content) && fsync(direct) == 0;
  close(direct);
  if (!ok) {
    // Leave no empty file behind: the next start would refuse it.
    SetError(error, Reason("cannot write the pass-phrase file", path));
    unlink(path.c_str());
    return false;
  }
  SyncFolder(dir);
  phrase = std::move(fresh);
  return true;
}

}  // namespace

std::string PassPhraseFilePath(const ServiceConfig& cfg) {
  if (!cfg.passPhraseFile.empty()) return cfg.passPhraseFile;
  return UserConfigHome() + "/Corvane/CSkylift/passphrase";
}

bool ResolvePassPhrase(const ServiceConfig& cfg, std::string& phrase, std::string* error) {
  if (!cfg.cipherPassPhrase.empty()) {
    phrase = cfg.cipherPassPhrase;
    return true;
  }
  const std::string path = PassPhraseFilePath(cfg);
  switch (ReadPhraseFile(path, phrase, error)) {
    case ReadResult::Ok:
      return true;
    case ReadResult::Missing:
      return CreatePhraseFile(path, phrase, error);
    case ReadResult::Empty:  // never replaced: the old phrase may still be needed
    case ReadResult::Failed:
      return false;
  }
  return false;
}

bool RevealSecret(std::string_view value, std::string& plain) {
  if (value.substr(0, kCipherPrefix.size()) != kCipherPrefix) {
    plain = std::string(value);
    return true;
  }
  const std::string_view sealed = value.substr(kCipherPrefix.size());
  // An empty sealed text is a slip, not an empty secret.
  return !sealed.empty() && DecryptText(sealed, plain);
}

std::string SealSecret(std::string_view plain) { return std::string(kCipherPrefix) + EncryptText(plain); }

bool CheckSecrets(const ServiceConfig& cfg, std::string* error) {
  const struct {
    const char* key;
    const std::string& value;
  } secrets[] = {
      {"flickr api_key", cfg.flickrApiKey},     {"flickr secret", cfg.flickrSecret},
      {"facebook api_key", cfg.facebookApiKey}, {"facebook secret", cfg.facebookSecret},
      {"google client_id", cfg.googleClientId}, {"google client_secret", cfg.googleClientSecret},
  };
  std::string bad;
  for (const auto& s : secrets) {
    std::string plain;
    const bool ok = RevealSecret(s.value, plain);
    OPENSSL_cleanse(plain.data(), plain.size());
    if (!ok) bad += (bad.empty() ? "" : ", ") + std::string(s.key);
  }
  if (bad.empty()) return true;
  SetError(error, "these configured secrets do not decipher with the pass phrase: " + bad);
  return false;
}

int KeyDerivationRounds(const ServiceConfig& cfg) {
  return cfg.kdfRounds > 0 && !cfg.cipherPassPhrase.empty() ? cfg.kdfRounds : TextCipher::kKdfIterations;
}

bool SetupProcessCipher(const ServiceConfig& cfg, std::string* error) {
  std::string phrase;
  if (!ResolvePassPhrase(cfg, phrase, error)) return false;
  try {
    SetProcessCipher(phrase, KeyDerivationRounds(cfg));
  } catch (const std::exception& e) {
    OPENSSL_cleanse(phrase.data(), phrase.size());
    SetError(error, e.what());
    return false;
  }
  OPENSSL_cleanse(phrase.data(), phrase.size());
  return true;
}

}  // namespace skylift
