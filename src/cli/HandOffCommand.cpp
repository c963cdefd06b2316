// skylift-cli handoff: hands a hand-off file to the running window.
#include <filesystem>
#include <iostream>

#include "CommandSupport.h"
#include "app/HandOffChannel.h"
#include "app/HandOffReader.h"
#include "app/TerminalText.h"

namespace skylift::cli {

int CmdHandOff(App&, const std::vector<std::string>& words) {
  Args args;
  const char* help =
      "usage: skylift-cli handoff FILE\nHands a hand-off file to the running Skylift window.\n";
  if (!Parse(words, {}, {}, args, help)) return kExitUsage;
  if (args.Has("help") || args.positional.size() != 1) {
    std::cout << help;
    return args.Has("help") ? kExitOk : kExitUsage;
  }
  // The running instance has another working folder, and reads nothing but a file that exists
  // under the path as it arrives: check here what it could only ignore while answering "done".
  std::error_code ec;
  const std::string path = std::filesystem::canonical(args.positional[0], ec).string();
  if (ec || !HandOffFileExists(path)) {
    std::cerr << "skylift-cli: no hand-off file " << TerminalText(args.positional[0]) << "\n";
    return kExitSomeFailed;
  }
  // The window deletes what it reads as a hand-off file and leaves anything else alone without
  // being able to say so: a photo named here by mistake is refused before it is sent.
  if (const std::string problem = HandOffFileProblem(path); !problem.empty()) {
    std::cerr << "skylift-cli: " << TerminalText(path) << ": " << problem << "\n";
    return kExitSomeFailed;
  }
  if (HandOffPathFromMessage(0, path) != path) {
    std::cerr << "skylift-cli: " << TerminalText(path) << ": the running Skylift takes paths of at most "
              << kHandOffMaxPathChars << " characters; move the file to a shorter path\n";
    return kExitSomeFailed;
  }
  switch (SendHandOff(path)) {
    case HandOffSendResult::Handled:
      return kExitOk;
    case HandOffSendResult::Ignored:
      std::cerr << "skylift-cli: the running Skylift ignored the message\n";
      break;
    case HandOffSendResult::NoInstance:
      std::cerr << "skylift-cli: no Skylift window is running\n";
      break;
    case HandOffSendResult::NoAnswer:
      std::cerr << "skylift-cli: the running Skylift did not answer\n";
      break;
    case HandOffSendResult::Failed:
      std::cerr << "skylift-cli: the hand-off could not be delivered\n";
      break;
  }
  return kExitSomeFailed;
}

}  // namespace skylift::cli
