#pragma once
// skylift-sandbox as a child process: started with its arguments, its start line (one flat JSON
// object naming its addresses) read from its standard output, and stopped again. The demo, the
// tests and the benchmarks all start it through here.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace skylift {

struct SandboxLaunch {
  std::vector<std::string> args;  // after the program's name
  // Standard error goes to this file (made 0600); empty: ours.
  std::string logFile;
  // Tied: the sandbox's stdin is a pipe we hold, and --exit-on-stdin-eof is passed, so it ends
  // with us however we end. Detached: it outlives us, in a session of its own.
  enum class Life { Tied, Detached } life = Life::Tied;
  // In a process group of its own, so that Ctrl-C in the terminal reaches only us (we stop it).
  bool ownProcessGroup = false;
  // A sanitizer build on a busy machine starts slowly.
  std::chrono::milliseconds startTimeout{std::chrono::seconds(60)};
};

class SandboxProcess {
 public:
  SandboxProcess() = default;
  ~SandboxProcess() { Stop(); }
  SandboxProcess(const SandboxProcess&) = delete;
  SandboxProcess& operator=(const SandboxProcess&) = delete;

  // Starts `program` and waits for its start line. False with the reason (the child is gone
  // then); a start line that names neither "flickr" nor "control" counts as not understood.
  bool Start(const std::string& program, const SandboxLaunch& launch, std::string& error);
  // Asks a tied sandbox to end by closing its stdin (SIGTERM for a detached one), then SIGTERM
  // and SIGKILL after `grace` each. Its exit status (128 + signal when a signal ended it), or -1
  // when it had to be killed or was not running. A detached sandbox that was left to run is
  // not waited for: Release() first.
  int Stop(std::chrono::milliseconds grace = std::chrono::seconds(10));
  // Forgets a detached sandbox so that it keeps running after us.
  void Release() { pid_ = -1; }

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  const std::string& startLine() const { return startLine_; }
  const std::map<std::string, std::string>& members() const { return members_; }
  // A member of the start line; empty when absent.
  std::string Member(const std::string& key) const;

 private:
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  std::string startLine_;
  std::map<std::string, std::string> members_;
};

}  // namespace skylift
