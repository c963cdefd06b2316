#include "RawServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <vector>

namespace skylift::test {

RawServer::RawServer(Mode mode, std::string reply)
    : mode_(mode), reply_(reply.empty() ? Ok("ok") : std::move(reply)) {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_, 8) != 0)
    throw std::runtime_error("RawServer: cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

RawServer::~RawServer() {
  stop_ = true;
  thread_.join();
  ::close(listen_);
}

std::string RawServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string RawServer::Ok(const std::string& body, const std::string& status) {
  return "HTTP/1.1 " + status +
         "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

std::string RawServer::request(int count) {
  while (served_.load() < count) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return last_;
}

namespace {
// Reads until the headers and Content-Length bytes of body are in, or the peer stops.
std::string ReadRequest(int fd, const std::atomic<bool>& stop, bool headersOnly) {
  std::string in;
  char buf[65536];
  size_t want = std::string::npos;
  for (;;) {
    if (want == std::string::npos) {
      const size_t end = in.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t length = 0;
        const size_t cl = in.find("Content-Length: ");
        if (cl != std::string::npos && cl < end) length = std::stoul(in.substr(cl + 16));
        want = end + 4 + length;
        if (headersOnly) return in;
      }
    }
    if (want != std::string::npos && in.size() >= want) return in;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) == 0) {
      if (stop) return in;
      continue;
    }
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return in;
    in.append(buf, static_cast<size_t>(n));
  }
}
}  // namespace

void RawServer::Serve() {
  std::vector<int> held;  // silent connections: open, never read, never answered
  while (!stop_) {
    pollfd p{listen_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (mode_ == Mode::Silent) {
      held.push_back(fd);
      served_.fetch_add(1);
      continue;
    }
    std::string req = ReadRequest(fd, stop_, mode_ == Mode::ResetAfterHeaders);
    if (mode_ == Mode::Drip) {
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
      bool open = ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
      while (open && !stop_) {
        pollfd gone{fd, POLLIN, 0};
        if (::poll(&gone, 1, 100) > 0) break;  // the client closed the connection
        open = ::write(fd, "x", 1) == 1;
      }
    } else if (mode_ == Mode::Reply) {
      size_t off = 0;
      while (off < reply_.size()) {
        const ssize_t n = ::write(fd, reply_.data() + off, reply_.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
    } else {
      linger l{1, 0};  // close with RST
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(fd);
    last_ = std::move(req);
    served_.fetch_add(1);
  }
  for (int fd : held) ::close(fd);
}

}  // namespace skylift::test
