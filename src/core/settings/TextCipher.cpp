#include "settings/TextCipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "settings/PassPhrase.h"
#include "settings/ServiceConfig.h"
#include "text/Digest.h"

namespace skylift {
namespace {

// Stored layout (before Base64): version | nonce | cipher text | tag.
// The version byte is also authenticated, so a text cannot be relabelled.
constexpr unsigned char kVersion = 1;
constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;
constexpr size_t kHeaderLen = 1 + kNonceLen;

// Fixed salt: the key is derived once per process and must be the same in every process that
// shares the pass phrase, so the salt cannot vary per text. Changing it (or the count) makes
// every stored text unreadable.
constexpr char kSalt[] = "Corvane Skylift text cipher, key v1";

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

}  // namespace

TextCipher::TextCipher(std::string_view passPhrase, int iterations) {
  if (passPhrase.size() > INT_MAX || iterations < 1 ||
      PKCS5_PBKDF2_HMAC(passPhrase.data(), static_cast<int>(passPhrase.size()),
                        reinterpret_cast<const unsigned char*>(kSalt), sizeof kSalt - 1, iterations,
                        EVP_sha256(), sizeof key_, key_) != 1) {
    OPENSSL_cleanse(key_, sizeof key_);
    throw std::runtime_error("text cipher: key derivation failed");
  }
}

TextCipher::~TextCipher() { OPENSSL_cleanse(key_, sizeof key_); }

std::string TextCipher::Encrypt(std::string_view plain) const {
  if (plain.empty()) return {};
  if (plain.size() > INT_MAX - kHeaderLen - kTagLen) throw std::length_error("text cipher: text too long");

  std::string raw(kHeaderLen + plain.size() + kTagLen, '\0');
  auto* out = reinterpret_cast<unsigned char*>(raw.data());
  out[0] = kVersion;
  if (RAND_bytes(out + 1, kNonceLen) != 1) throw std::runtime_error("text cipher: no random source");

  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int tail = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key_, out + 1) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, out, 1) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out + kHeaderLen, &len,
                        reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out + kHeaderLen + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, out + kHeaderLen + plain.size()) != 1) {
    throw std::runtime_error("text cipher: encryption failed");
  }
  return Base64Encode(raw);
}

std::optional<std::string> TextCipher::Decrypt(std::string_view cipherText) const {
  if (cipherText.empty()) return std::string();
  std::string raw;
  if (!Base64Decode(cipherText, raw)) return std::nullopt;
  // A non-empty text always carries at least one byte of cipher text.
  if (raw.size() < kHeaderLen + 1 + kTagLen || raw.size() > INT_MAX) return std::nullopt;
  auto* in = reinterpret_cast<unsigned char*>(raw.data());
  if (in[0] != kVersion) return std::nullopt;

  const size_t bodyLen = raw.size() - kHeaderLen - kTagLen;
  std::string plain(bodyLen, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int tail = 0;
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key_, in + 1) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, in, 1) == 1 &&
      EVP_DecryptUpdate(ctx.get(), out, &len, in + kHeaderLen, static_cast<int>(bodyLen)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, in + kHeaderLen + bodyLen) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), out + len, &tail) == 1;
  if (!ok) {
    // Never hand back bytes that failed authentication.
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

// ---- process cipher ----

namespace {

std::mutex gMutex;
std::unique_ptr<TextCipher> gCipher;
// Replaced ciphers stay alive: a caller may still hold the reference ProcessCipher() gave.
std::vector<std::unique_ptr<TextCipher>> gRetired;

}  // namespace

void SetProcessCipher(std::string_view passPhrase, int iterations) {
  auto fresh = std::make_unique<TextCipher>(passPhrase, iterations);
  std::lock_guard lock(gMutex);
  if (gCipher) gRetired.push_back(std::move(gCipher));
  gCipher = std::move(fresh);
}

const TextCipher& ProcessCipher() {
  std::lock_guard lock(gMutex);
  if (!gCipher) {
    std::string error;
    const ServiceConfig cfg = ServiceConfig::LoadDefault(&error);
    std::string phrase;
    if (!ResolvePassPhrase(cfg, phrase, &error)) throw std::runtime_error(error);
    gCipher = std::make_unique<TextCipher>(phrase, KeyDerivationRounds(cfg));
    OPENSSL_cleanse(phrase.data(), phrase.size());
  }
  return *gCipher;
}

std::string EncryptText(std::string_view plain) {
  if (plain.empty()) return {};
  return ProcessCipher().Encrypt(plain);
}

bool DecryptText(std::string_view cipherText, std::string& plain) {
  std::optional<std::string> result;
  if (cipherText.empty()) {
    result.emplace();
  } else {
    try {
      result = ProcessCipher().Decrypt(cipherText);
    } catch (const std::exception&) {
      return false;  // no pass phrase to be had: nothing deciphers
    }
  }
  if (!result) return false;
  plain = std::move(*result);
  return true;
}

}  // namespace skylift
