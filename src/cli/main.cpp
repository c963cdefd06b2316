// skylift-cli: Skylift's queue, accounts and upload run from a terminal.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "App.h"
#include "FrontEnd.h"
#include "Terminal.h"

namespace {

const char* kHelp =
    "usage: skylift-cli COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  accounts list|add|edit|delete|use   manage the stored accounts\n"
    "  albums [--refresh]                  list the albums of an account\n"
    "  upload PATH...                      scale and send files to an album\n"
    "  history [--forget PATH...]          what was uploaded where and when; forget uploads\n"
    "  options --size SIZE                 store the size images are reduced to\n"
    "  handoff FILE                        hand a file list to the running window\n"
    "  seal                                make a \"cipher:\" value for the configuration file\n"
    "  demo [--keep]                       try everything against a local sandbox\n"
    "\n"
    "Every command takes --help, --config FILE, --lang NAME, --yes and --no-browser.\n"
    "skylift-cli --version prints the version.\n"
    "Exit codes: 0 every file uploaded or already there, 1 some failed, 2 usage,\n"
    "3 the run could not start (log-in failed) or was aborted.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace skylift::cli;
  EscapeControlsInOutput();
  std::vector<std::string> words(argv + 1, argv + argc);
  if (!words.empty() && words[0] == "--version") {
    std::cout << "skylift-cli " SKYLIFT_VERSION "\n";
    return kExitOk;
  }
  if (words.empty() || words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
    std::cout << kHelp;
    return words.empty() ? kExitUsage : kExitOk;
  }
  const std::string command = words[0];
  words.erase(words.begin());
  // A peer that hangs up is an error to report, not a reason to die.
  signal(SIGPIPE, SIG_IGN);
  StartInterruptWatch();
  App app;
  try {
    const Command commands[] = {
        {"accounts", CmdAccounts},
        {"albums", CmdAlbums},
        {"upload", CmdUpload},
        {"history", CmdHistory},
        {"options", CmdOptions},
        {"handoff", CmdHandOff},
        {"seal", CmdSeal},
        {"demo", [](App&, const std::vector<std::string>& w) { return CmdDemo(w); }},
    };
    for (const Command& c : commands)
      if (command == c.name) return c.run(app, words);
  } catch (const AccountsBusyError& e) {
    std::cerr << "skylift-cli: " << e.what() << "\n";
    return kExitSomeFailed;
  }
  std::cerr << "skylift-cli: unknown command \"" << command << "\"\n" << kHelp;
  return kExitUsage;
}
