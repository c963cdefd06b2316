#include "CliProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace skylift::test {
namespace {

namespace fs = std::filesystem;

// A child that neither ends nor answers within this long is stuck: the test fails instead of
// hanging. Generous: sanitizer builds on a busy machine are slow, and no assertion depends on it.
constexpr long long kGuardMs = 180000;

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool Inherited(const std::string& entry) {
  // The child's folders, language and display are the test's; sanitizer options and PATH pass.
  for (const char* drop : {"HOME=", "XDG_", "TMPDIR=", "SKYLIFT_", "LANG=", "LC_",
                           "LANGUAGE=", "DISPLAY=", "WAYLAND_DISPLAY=", "BROWSER="})
    if (entry.rfind(drop, 0) == 0) return false;
  return true;
}

}  // namespace

CliProcess::CliProcess(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execve(program.c_str(), cargv.data(), cenv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  outFd_ = out[0];
  errFd_ = err[0];
  deadlineMs_ = NowMs() + kGuardMs;
}

CliProcess::~CliProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, outFd_, errFd_})
    if (fd >= 0) close(fd);
}

void CliProcess::Write(const std::string& bytes) {
  if (in_ < 0) return;
  EXPECT_EQ(write(in_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

void CliProcess::CloseStdin() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void CliProcess::Signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

bool CliProcess::Pump() {
  if (outFd_ < 0 && errFd_ < 0) return false;
  const long long left = deadlineMs_ - NowMs();
  if (left <= 0) {
    ADD_FAILURE() << "skylift-cli is stuck; stdout so far:\n" << out_ << "\nstderr so far:\n" << err_;
    kill(pid_, SIGKILL);
    deadlineMs_ = NowMs() + kGuardMs;
    return false;
  }
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  const int n = poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000)));
  if (n < 0 && errno != EINTR) return false;
  for (int i = 0; i < 2; ++i) {
    int& fd = i == 0 ? outFd_ : errFd_;
    if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[8192];
    const ssize_t r = read(fd, buf, sizeof buf);
    if (r > 0) {
      (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(r));
    } else if (r == 0 || errno != EINTR) {
      close(fd);
      fd = -1;
    }
  }
  return true;
}

bool CliProcess::WaitFor(const std::string& stream, const std::string& text) {
  while (stream.find(text) == std::string::npos)
    if (!Pump()) return stream.find(text) != std::string::npos;
  return true;
}

CliResult CliProcess::Finish() {
  CloseStdin();
  while (Pump()) {
  }
  CliResult r;
  int status = 0;
  if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
    if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.termSignal = WTERMSIG(status);
  }
  pid_ = -1;
  r.out = out_;
  r.err = err_;
  return r;
}

CliHome::CliHome(const Sandbox& sandbox, const std::string& caBundle, const std::string& extraConfig) {
  const std::string root = dir_.path();
  for (const char* sub : {"/home", "/config", "/data", "/run", "/tmp"}) fs::create_directories(root + sub);
  fs::permissions(root + "/run", fs::perms::owner_all, fs::perm_options::replace);
  std::ostringstream cfg;
  cfg << "[flickr]\nhost = " << sandbox.flickrUrl() << "\nupload_host = " << sandbox.flickrUploadUrl()
      << "\napi_key = sandbox-flickr-key\nsecret = sandbox-flickr-secret\n\n"
      << "[facebook]\napi_host = " << sandbox.url("facebook_api")
      << "\nlogin_host = " << sandbox.url("facebook_login")
      << "\napi_key = sandbox-facebook-key\nsecret = sandbox-facebook-secret\n\n";
  if (!sandbox.url("google_accounts").empty())
    cfg << "[google]\naccounts_host = " << sandbox.url("google_accounts")
        << "\npicasa_host = " << sandbox.url("picasa") << "\n\n";
  if (!caBundle.empty()) cfg << "[network]\nca_bundle = " << caBundle << "\n\n";
  // Every command derives the account cipher's key; with the default rounds that is most of a
  // command's time under the sanitizers. A test home's phrase takes few.
  cfg << "[security]\npass_phrase = cli test phrase\nkdf_rounds = 1000\n\n";
  cfg << extraConfig;
  dir_.write("skylift.conf", cfg.str());
  chmod((root + "/skylift.conf").c_str(), 0600);

  for (char** e = environ; *e; ++e)
    if (Inherited(*e)) env_.emplace_back(*e);
  env_.push_back("HOME=" + root + "/home");
  env_.push_back("XDG_CONFIG_HOME=" + root + "/config");
  env_.push_back("XDG_DATA_HOME=" + root + "/data");
  env_.push_back("XDG_RUNTIME_DIR=" + root + "/run");
  env_.push_back("TMPDIR=" + root + "/tmp");
  env_.push_back("SKYLIFT_CONFIG=" + root + "/skylift.conf");
  env_.emplace_back("LANG=C.UTF-8");
}

std::string CliHome::Program() { return SKYLIFT_BINARY_DIR "/src/cli/skylift-cli"; }

std::unique_ptr<CliProcess> CliHome::Start(std::vector<std::string> words) const {
  // Known texts, and never a real browser.
  words.insert(words.end(), {"--lang", "English", "--no-browser"});
  return std::make_unique<CliProcess>(Program(), words, env_);
}

CliResult CliHome::Run(std::vector<std::string> words, const std::string& input) const {
  auto p = Start(std::move(words));
  if (!input.empty()) p->Write(input);
  return p->Finish();
}

std::string CliHome::ReadAccountFile() const {
  std::ifstream f(accountFile(), std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> CliHome::TmpLeftovers() const { return FilesBelow(tmpDir()); }

std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (!it->is_directory(ec)) files.push_back(fs::relative(it->path(), folder, ec).string());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace skylift::test
