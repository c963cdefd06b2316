#include "session/EndSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace skylift {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int gWrite = -1;
struct sigaction gFormer[3];

void OnSignal(int sig) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  // Only async-signal-safe calls here; a full pipe already says that a signal came.
  [[maybe_unused]] const ssize_t n = ::write(gWrite, &byte, 1);
  errno = saved;
}

}  // namespace

EndSignals::EndSignals() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_ = fds[0];
  gWrite = fds[1];
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (size_t i = 0; i < 3; ++i) ::sigaction(kSignals[i], &sa, &gFormer[i]);
}

EndSignals::~EndSignals() {
  if (read_ < 0) return;
  for (size_t i = 0; i < 3; ++i) ::sigaction(kSignals[i], &gFormer[i], nullptr);
  ::close(gWrite);
  ::close(read_);
  gWrite = -1;
}

int EndSignals::Take() {
  unsigned char byte = 0;
  return read_ >= 0 && ::read(read_, &byte, 1) == 1 ? byte : 0;
}

}  // namespace skylift
