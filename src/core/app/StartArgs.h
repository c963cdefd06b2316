#pragma once
// The command line of `skylift` and the road of file arguments to an instance that already
// runs: the files go into a hand-off file in the runtime folder, whose path travels over the
// hand-off channel like any sibling program's.
#include <string>
#include <vector>

namespace skylift {

struct StartArgs {
  enum class Kind {
    Window,  // start (or hand the files to the running window)
    COpen,   // "COPEN FILE ...": left to COpenHandOffPath, never read as file arguments
    Help,
    Version,
    Usage,  // an unknown option; error says which
  };
  Kind kind = Kind::Window;
  // Plain file and folder arguments, made absolute against the working folder.
  std::vector<std::string> files;
  std::string error;
};

// args without the program name. Options of the toolkit (-platform NAME, -style NAME, ...)
// are passed over with their values, so that a second start, which reads the raw command line,
// sees the same files as the first; "--" ends the options.
StartArgs ParseStartArgs(const std::vector<std::string>& args, const std::string& workingDir);

// The text of a hand-off file that names files and nothing else: an empty own section (so
// the language and colour scheme stay) and a FILES section in the given order.
std::string FilesHandOffText(const std::string& sectionName, const std::vector<std::string>& files);
// A name with "|" or a line break cannot be written as a FILES entry without changing it.
bool FitsHandOffEntry(const std::string& path);

struct FilesHandOverResult {
  enum class Status {
    HandedOver,  // the running window took the file list
    NoInstance,  // nobody listened within the time allowed
    NoAnswer,    // sent, but the window did not answer; the hand-off file stays for it
    Failed,      // see error
  };
  Status status = Status::Failed;
  std::vector<std::string> skipped;  // paths left out because they do not fit an entry
  std::string error;
};

// Writes files into a new hand-off file (mode 0600) in runtimeDir and sends its path to the
// running instance. An instance that is still starting gets up to listenWaitMs to open its
// channel. The hand-off file is removed again whenever the window did not get it.
FilesHandOverResult HandFilesToRunningInstance(const std::vector<std::string>& files,
                                               const std::string& runtimeDir, int listenWaitMs = 10000,
                                               int answerWaitMs = 30000);

}  // namespace skylift
