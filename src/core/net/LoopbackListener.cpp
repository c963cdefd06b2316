#include "net/LoopbackListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace skylift {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxRequestHead = 16 * 1024;

bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  const auto until = Clock::now() + LoopbackListener::kHeadLimit;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && Clock::now() < until) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
      continue;
    }
    return false;
  }
  return true;
}

void Answer(int fd, int status, const char* reason, const std::string& text) {
  const std::string body =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Skylift</title></head>\n"
      "<body style=\"font-family:sans-serif;margin:2em\"><h1>Skylift</h1>\n<p>" +
      text + "</p></body></html>\n";
  SendAll(fd,
          "HTTP/1.1 " + std::to_string(status) + " " + reason +
              "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n"
              "Content-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body);
}

bool HeadComplete(const std::string& head) {
  return head.find("\r\n\r\n") != std::string::npos || head.find("\n\n") != std::string::npos;
}

struct Connection {
  int fd = -1;
  Clock::time_point until;
  std::string head;
};

}  // namespace

LoopbackListener::LoopbackListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) throw std::runtime_error("no socket for the sign-in's return");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    Close();
    throw std::runtime_error("cannot listen on 127.0.0.1 for the sign-in's return");
  }
  port_ = ntohs(addr.sin_port);
}

LoopbackListener::~LoopbackListener() { Close(); }

void LoopbackListener::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string LoopbackListener::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

LoopbackListener::Outcome LoopbackListener::Wait(const Judge& judge, std::chrono::milliseconds timeout,
                                                 const std::function<bool()>& cancelled) {
  Outcome outcome;
  const auto deadline = Clock::now() + timeout;
  std::vector<Connection> conns;
  auto drop = [&](size_t i) {
    ::close(conns[i].fd);
    conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
  };
  // Handles a complete (or oversized) request head; true when it ends the wait.
  auto serve = [&](Connection& c) {
    const std::string line = c.head.substr(0, c.head.find_first_of("\r\n"));
    // "GET /path?query HTTP/1.1"
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos || line.substr(0, sp1) != "GET") {
      Answer(c.fd, 400, "Bad Request", "This address only takes the return from the sign-in page.");
      return false;
    }
    const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const size_t q = target.find('?');
    const std::string path = target.substr(0, q);
    const QueryPairs query = q == std::string::npos ? QueryPairs{} : ParseQueryPairs(target.substr(q + 1));
    switch (judge(path, query)) {
      case Verdict::NotOurs:
        Answer(c.fd, 404, "Not Found", "This is not the sign-in Skylift is waiting for.");
        return false;
      case Verdict::Refuse:
        Answer(c.fd, 200, "OK", "The sign-in was not allowed. You can close this window.");
        outcome.kind = Outcome::Kind::Refused;
        break;
      case Verdict::Accept:
        Answer(c.fd, 200, "OK", "Skylift is signed in. You can close this window and go back to Skylift.");
        outcome.kind = Outcome::Kind::Accepted;
        break;
    }
    outcome.path = path;
    outcome.query = query;
    return true;
  };

  bool done = false;
  while (fd_ >= 0 && !done) {
    if (cancelled && cancelled()) {
      outcome.kind = Outcome::Kind::Cancelled;
      break;
    }
    auto now = Clock::now();
    if (now >= deadline) {
      outcome.kind = Outcome::Kind::TimedOut;
      break;
    }
    // Short rounds, so that a cancel is seen soon and slow connections go on time.
    auto wake = std::min(deadline, now + std::chrono::milliseconds(200));
    for (const auto& c : conns) wake = std::min(wake, c.until);
    std::vector<pollfd> fds;
    fds.push_back({fd_, POLLIN, 0});
    for (const auto& c : conns) fds.push_back({c.fd, POLLIN, 0});
    const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
    const int r = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(waitMs, 0)));
    if (r < 0 && errno != EINTR) break;
    now = Clock::now();

    // Reads first, then new connections, so that indexes in `fds` still match `conns`.
    for (size_t i = conns.size(); i-- > 0;) {
      if (r <= 0 || !fds[i + 1].revents) continue;
      Connection& c = conns[i];
      char buf[2048];
      const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) {
        drop(i);
        continue;
      }
      c.head.append(buf, static_cast<size_t>(n));
      if (HeadComplete(c.head) || c.head.size() >= kMaxRequestHead) {
        done = serve(c);
        drop(i);
        if (done) break;
      }
    }
    if (done) break;
    if (r > 0 && (fds[0].revents & POLLIN)) {
      for (;;) {
        const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (conn < 0) break;
        if (conns.size() >= kMaxConnections) drop(0);
        conns.push_back(Connection{conn, now + kHeadLimit, {}});
      }
    }
    // Connections that did not deliver a request in time are dropped.
    for (size_t i = conns.size(); i-- > 0;)
      if (conns[i].until <= now) drop(i);
  }
  for (const auto& c : conns) ::close(c.fd);
  Close();
  return outcome;
}

}  // namespace skylift
