#pragma once
// skylift-cli as a child process with a home of its own (XDG folders, TMPDIR, configuration
// for one sandbox), so that a test drives the program exactly as a user's shell would and never
// touches the real user's accounts or settings.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "Sandbox.h"
#include "TempDir.h"

namespace skylift::test {

struct CliResult {
  int exitCode = -1;   // -1 when the child ended by a signal
  int termSignal = 0;  // the signal that ended it, else 0
  std::string out, err;
};

// What a run printed and how it ended, for a failing expectation's message.
inline std::string Describe(const CliResult& r) {
  return "exit " + std::to_string(r.exitCode) + " signal " + std::to_string(r.termSignal) + "\n--- stdout\n" +
         r.out + "--- stderr\n" + r.err;
}

// How often `what` stands in `text` (a sandbox's log, what a run printed).
inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// A picture of samples/ in the source tree.
inline std::string Sample(const std::string& name) {
  return std::string(SKYLIFT_SOURCE_DIR) + "/samples/" + name;
}

// One running skylift-cli. Every wait reads both pipes, so the child never blocks on a full one.
class CliProcess {
 public:
  CliProcess(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env);
  ~CliProcess();  // kills the child when it still runs
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  void Write(const std::string& bytes);
  void CloseStdin();
  void Signal(int sig);
  // Reads until `text` has appeared on stdout (or stderr), or the child closed both pipes.
  // True when it appeared. A guard of a few minutes fails the test instead of hanging it.
  bool WaitForOut(const std::string& text) { return WaitFor(out_, text); }
  bool WaitForErr(const std::string& text) { return WaitFor(err_, text); }
  // Closes stdin, reads both pipes to their end and reaps the child.
  CliResult Finish();

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  bool WaitFor(const std::string& stream, const std::string& text);
  // One round of reading; false when both pipes are closed or the guard ran out.
  bool Pump();

  pid_t pid_ = -1;
  int in_ = -1, outFd_ = -1, errFd_ = -1;
  std::string out_, err_;
  long long deadlineMs_ = 0;
};

// A home for skylift-cli runs against one sandbox.
class CliHome {
 public:
  // The configuration names the sandbox's hosts (Google's when it runs them) and trusts
  // `caBundle` when given; `extraConfig` is appended to it.
  explicit CliHome(const Sandbox& sandbox, const std::string& caBundle = {},
                   const std::string& extraConfig = {});

  // Starts skylift-cli with the words; "--lang English --no-browser" is added.
  std::unique_ptr<CliProcess> Start(std::vector<std::string> words) const;
  // Runs it to the end with `input` on stdin.
  CliResult Run(std::vector<std::string> words, const std::string& input = {}) const;

  const std::string& root() const { return dir_.path(); }
  std::string accountFile() const { return dir_.path() + "/data/Corvane/Common/skylift.dat"; }
  std::string ReadAccountFile() const;
  std::string tmpDir() const { return dir_.path() + "/tmp"; }
  // What is left in the child's TMPDIR.
  std::vector<std::string> TmpLeftovers() const;

  static std::string Program();

 private:
  TempDir dir_;
  std::vector<std::string> env_;
};

// Regular files below a folder, as paths relative to it, sorted.
std::vector<std::string> FilesBelow(const std::string& folder);

}  // namespace skylift::test
