#pragma once
// The cipher pass phrase: a configuration value, or, when none is configured, a random phrase
// made at first use and kept in a file only the user can read.
#include <string>
#include <string_view>

#include "settings/ServiceConfig.h"

namespace skylift {

// cfg.passPhraseFile, else <XDG config>/Corvane/CSkylift/passphrase.
std::string PassPhraseFilePath(const ServiceConfig& cfg);

// The configured pass phrase, else the content of the pass-phrase file, which is created
// (mode 0600, never over an existing file) with a fresh random phrase when missing.
// False with a reason in `error` when the file cannot be read or made, or is empty.
bool ResolvePassPhrase(const ServiceConfig& cfg, std::string& phrase, std::string* error = nullptr);

// The key-derivation rounds for the configuration's pass phrase: kdf_rounds where it was given
// with a pass_phrase, else TextCipher::kKdfIterations.
int KeyDerivationRounds(const ServiceConfig& cfg);

// Sets the process cipher from the configuration. False with a reason when no pass phrase can
// be had; the process cipher is then left as it was.
bool SetupProcessCipher(const ServiceConfig& cfg, std::string* error = nullptr);

// Secrets in the config file may be written "cipher:<Base64>", the text cipher's form under the
// installation's pass phrase, so that they need not sit in the clear.
inline constexpr std::string_view kCipherPrefix = "cipher:";
// The value itself, or the plain text of a "cipher:" value. False when that does not decipher.
bool RevealSecret(std::string_view value, std::string& plain);
// "cipher:" followed by EncryptText of the plain text (which must not be empty).
std::string SealSecret(std::string_view plain);
// True when every "cipher:" secret of cfg deciphers with the process cipher; otherwise false
// with the config keys that do not in `error`.
bool CheckSecrets(const ServiceConfig& cfg, std::string* error = nullptr);

}  // namespace skylift
