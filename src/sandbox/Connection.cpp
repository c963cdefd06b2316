#include "Connection.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace skylift::sandbox {
namespace {

bool Endpoint(const sockaddr_storage& sa, std::string& addr, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (sa.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&sa);
    if (!inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return false;
    port = ntohs(in->sin_port);
  } else if (sa.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&sa);
    if (!inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) return false;
    port = ntohs(in6->sin6_port);
  } else {
    return false;
  }
  addr = text;
  return true;
}

}  // namespace

int FindConnectionSocket(const std::string& localAddr, int localPort, const std::string& remoteAddr,
                         int remotePort) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  const int dirFd = dirfd(dir);
  int found = -1;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == dirFd) continue;
    sockaddr_storage local{}, peer{};
    socklen_t len = sizeof local;
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &len) != 0) continue;
    len = sizeof peer;
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    std::string la, ra;
    int lp = 0, rp = 0;
    if (!Endpoint(local, la, lp) || !Endpoint(peer, ra, rp)) continue;
    if (lp == localPort && rp == remotePort && la == localAddr && ra == remoteAddr) {
      found = static_cast<int>(fd);
      break;
    }
  }
  closedir(dir);
  return found;
}

bool ResetConnection(int fd) {
  if (fd < 0) return false;
  linger lg{};
  lg.l_onoff = 1;
  lg.l_linger = 0;  // close sends RST instead of FIN
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return false;
  // dup2 closes the socket (its last reference) and puts /dev/null in its place atomically.
  const bool ok = dup2(null, fd) == fd;
  close(null);
  return ok;
}

void WaitUntilPeerCloses(int fd, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    if (fd < 0) {
      usleep(50 * 1000);
      continue;
    }
    pollfd p{};
    p.fd = fd;
    p.events = POLLRDHUP;
    const int r = poll(&p, 1, 50);
    if (r < 0) return;
    if (r > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) return;
  }
}

}  // namespace skylift::sandbox
