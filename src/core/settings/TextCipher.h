#pragma once
// Text cipher for the account file and stored secrets: AES-256-GCM with a random 96-bit nonce
// per text, key from the pass phrase by PBKDF2-HMAC-SHA256. Output is Base64 text.
#include <optional>
#include <string>
#include <string_view>

namespace skylift {

class TextCipher {
 public:
  // PBKDF2-HMAC-SHA256 rounds over a fixed salt. Part of the stored format: changing it makes
  // every stored text unreadable.
  static constexpr int kKdfIterations = 600000;

  // Derives the key once; keep the object rather than making one per call. Texts do not carry
  // the round count: another count is another key. A pass phrase written in the configuration
  // may name its own count (kdf_rounds, see ServiceConfig), which tests set low.
  explicit TextCipher(std::string_view passPhrase, int iterations = kKdfIterations);
  ~TextCipher();
  TextCipher(const TextCipher&) = delete;
  TextCipher& operator=(const TextCipher&) = delete;

  // Empty plain text gives an empty text.
  std::string Encrypt(std::string_view plain) const;
  // Empty text gives an empty plain text; nullopt when the text does not decipher
  // (damaged, cut, or made with another pass phrase).
  std::optional<std::string> Decrypt(std::string_view cipherText) const;

 private:
  unsigned char key_[32];
};

// The process-wide cipher behind EncryptText/DecryptText. Set once at start from the service
// configuration (see PassPhrase.h); until then a cipher over the configured pass phrase is made
// on first use. When no pass phrase can be had, ProcessCipher and EncryptText throw
// std::runtime_error with the reason, and DecryptText reports failure.
void SetProcessCipher(std::string_view passPhrase, int iterations = TextCipher::kKdfIterations);
const TextCipher& ProcessCipher();

std::string EncryptText(std::string_view plain);
// False (and `plain` untouched) when the text does not decipher.
bool DecryptText(std::string_view cipherText, std::string& plain);

}  // namespace skylift
