// skylift-cli seal: a "cipher:" value for the configuration file.
#include <iostream>

#include "CommandSupport.h"
#include "settings/PassPhrase.h"

namespace skylift::cli {

int CmdSeal(App& app, const std::vector<std::string>& words) {
  Args args;
  const char* help =
      "usage: skylift-cli seal < SECRET\n"
      "Prints the first line of standard input as a \"cipher:\" value for the configuration file.\n";
  if (!Parse(words, {}, {}, args, help)) return kExitUsage;
  if (args.Has("help")) {
    std::cout << help;
    return kExitOk;
  }
  if (!InitApp(app, args)) return kExitUsage;
  std::string secret;
  if (!ReadSecret("secret: ", secret)) secret = ReadStdinPassword();
  if (secret.empty()) {
    std::cerr << "skylift-cli: no secret given\n";
    return kExitUsage;
  }
  std::cout << SealSecret(secret) << "\n";
  return kExitOk;
}

}  // namespace skylift::cli
