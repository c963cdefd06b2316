#include "app/SandboxProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "text/FlatJson.h"

extern char** environ;

namespace skylift {
namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits until the child ends or the deadline passes; true with its status when it ended.
bool WaitUntil(pid_t pid, Clock::time_point deadline, int& status) {
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) {
      status = -1;
      return true;  // not our child any more
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

std::string SandboxProcess::Member(const std::string& key) const {
  const auto it = members_.find(key);
  return it == members_.end() ? std::string() : it->second;
}

bool SandboxProcess::Start(const std::string& program, const SandboxLaunch& launch, std::string& error) {
  Stop();
  const bool tied = launch.life == SandboxLaunch::Life::Tied;
  std::vector<std::string> args{program};
  args.insert(args.end(), launch.args.begin(), launch.args.end());
  if (tied) args.emplace_back("--exit-on-stdin-eof");
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Both pipe ends stay out of every other child this process starts, or a second sandbox
  // would hold the first one's stdin open.
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    for (int* fd : {&in[0], &in[1], &out[0], &out[1]}) CloseFd(*fd);
    return false;
  }
  int logFd = -1;
  if (!launch.logFile.empty()) {
    logFd = open(launch.logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (logFd < 0) {
      error = "cannot write " + launch.logFile + ": " + std::strerror(errno);
      for (int* fd : {&in[0], &in[1], &out[0], &out[1]}) CloseFd(*fd);
      return false;
    }
  }
  int nullFd = tied ? -1 : open("/dev/null", O_RDONLY | O_CLOEXEC);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, tied ? in[0] : nullFd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (logFd >= 0) posix_spawn_file_actions_adddup2(&actions, logFd, STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Signals we block (a Ctrl-C watcher's thread, say) are not the sandbox's business.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGMASK;
  if (!tied) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (launch.ownProcessGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  CloseFd(in[0]);
  CloseFd(out[1]);
  CloseFd(logFd);
  CloseFd(nullFd);
  if (rc != 0) {
    CloseFd(in[1]);
    CloseFd(out[0]);
    pid_ = -1;
    error = "cannot start " + program + ": " + std::strerror(rc);
    return false;
  }
  if (tied)
    stdinFd_ = in[1];
  else
    CloseFd(in[1]);

  // The start line comes once every listener runs.
  const auto deadline = Clock::now() + launch.startTimeout;
  std::string text;
  bool ended = false;
  while (text.find('\n') == std::string::npos) {
    pollfd p{out[0], POLLIN, 0};
    const int ready = poll(&p, 1, RemainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[4096];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = true;
      break;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  CloseFd(out[0]);
  const size_t eol = text.find('\n');
  if (eol == std::string::npos) {
    error = ended ? "the sandbox ended before it reported its addresses"
                  : "the sandbox did not report its addresses in time";
    Stop();
    return false;
  }
  startLine_ = text.substr(0, eol);
  members_ = ParseFlatJsonStrings(startLine_);
  if (Member("flickr").empty() || Member("control").empty()) {
    error = "the sandbox's start line was not understood: " + startLine_;
    Stop();
    return false;
  }
  return true;
}

int SandboxProcess::Stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) {
    CloseFd(stdinFd_);
    return -1;
  }
  const bool tied = stdinFd_ >= 0;
  CloseFd(stdinFd_);  // --exit-on-stdin-eof: it ends by itself
  if (!tied) kill(pid_, SIGTERM);
  int status = 0;
  int result = -1;
  bool ended = WaitUntil(pid_, Clock::now() + grace, status);
  if (!ended) {
    kill(pid_, SIGTERM);
    ended = WaitUntil(pid_, Clock::now() + grace, status);
  }
  if (!ended) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  } else if (status >= 0) {
    result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  pid_ = -1;
  return result;
}

}  // namespace skylift
