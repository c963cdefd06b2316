#pragma once
// Files that hold secrets and can be read by other users: the configuration file when it holds
// an application secret or the pass phrase in the clear, and the pass-phrase file. Both the
// window and the terminal show the warnings at start; nothing is changed on their behalf.
#include <string>
#include <vector>

#include "settings/ServiceConfig.h"

namespace skylift {

// True when the configuration holds a secret in the clear ("cipher:" values are not).
bool ConfigHoldsPlainSecret(const ServiceConfig& cfg);

// One warning per such file: which file, who can read it, and the command that fixes it.
std::vector<std::string> ReadableSecretWarnings(const ServiceConfig& cfg);

}  // namespace skylift
