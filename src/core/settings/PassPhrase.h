#pragma once
// The cipher pass phrase: a configuration value, or, when none is configured, a random phrase
// made at first use and kept in a file only the user can read.
#include <string>

#include "settings/ServiceConfig.h"

namespace skylift {

// cfg.passPhraseFile, else <XDG config>/Corvane/CSkylift/passphrase.
std::string PassPhraseFilePath(const ServiceConfig& cfg);

// The configured pass phrase, else the content of the pass-phrase file, which is created
// (mode 0600, never over an existing file) with a fresh random phrase when missing.
// False with a reason in `error` when the file cannot be read or made, or is empty.
bool ResolvePassPhrase(const ServiceConfig& cfg, std::string& phrase, std::string* error = nullptr);

// Sets the process cipher from the configuration. False with a reason when no pass phrase can
// be had; the process cipher is then left as it was.
bool SetupProcessCipher(const ServiceConfig& cfg, std::string* error = nullptr);

}  // namespace skylift
