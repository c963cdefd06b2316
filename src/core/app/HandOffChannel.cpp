#include "app/HandOffChannel.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/Paths.h"
#include "app/SingleInstance.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

// Sibling programs come and go; a connection that has not sent its message by then is dropped.
constexpr auto kIdleLimit = std::chrono::seconds(10);
constexpr size_t kMaxConnections = 16;

// Length of the UTF-8 sequence starting at s[i], or 1 when none starts there (a stray byte
// counts as one character).
size_t CharLength(std::string_view s, size_t i) { return std::max<size_t>(1, Utf8SequenceLength(s, i)); }

void PutU32(std::string& out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
}

uint32_t GetU32(std::string_view in) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[k])) << (8 * k);
  return v;
}

bool PeerIsUs(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred &&
         cred.uid == geteuid();
}

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

std::optional<std::string> HandOffPathFromMessage(uint32_t dwData, std::string_view data) {
  if (dwData != 0) return std::nullopt;
  if (const size_t nul = data.find('\0'); nul != std::string_view::npos) data = data.substr(0, nul);
  size_t end = 0;
  for (size_t chars = 0; end < data.size() && chars < kHandOffMaxPathChars; ++chars)
    end += CharLength(data, end);
  return std::string(data.substr(0, end));
}

std::string EncodeHandOffFrame(uint32_t dwData, std::string_view data) {
  std::string out;
  out.reserve(8 + data.size());
  PutU32(out, dwData);
  PutU32(out, static_cast<uint32_t>(data.size()));
  out.append(data);
  return out;
}

HandOffFrameReader::State HandOffFrameReader::Feed(std::string_view bytes) {
  if (state_ != State::NeedMore) return state_;
  if (header_.size() < 8) {
    const size_t take = std::min(bytes.size(), 8 - header_.size());
    header_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (header_.size() < 8) return state_;
    dwData_ = GetU32(header_);
    cbData_ = GetU32(std::string_view(header_).substr(4));
    if (cbData_ > kMaxHandOffMessageBytes) return state_ = State::TooLarge;
    data_.reserve(cbData_);
  }
  data_.append(bytes.substr(0, cbData_ - data_.size()));
  if (data_.size() == cbData_) state_ = State::Complete;
  return state_;
}

std::string HandOffSocketPath(const std::string& runtimeDir) { return runtimeDir + "/" + kHandOffSocketName; }

HandOffServer::HandOffServer(Handler onHandOff) : onHandOff_(std::move(onHandOff)) {}

HandOffServer::~HandOffServer() { Close(); }

bool HandOffServer::Listen(const SingleInstance& instance) {
  Close();
  error_.clear();
  if (!instance.Held()) {
    error_ = "the instance marker is not held";
    return false;
  }
  const std::string path = HandOffSocketPath(instance.Folder());
  sockaddr_un addr{};
  if (!FillAddress(path, addr)) {
    error_ = path + ": path too long for a socket";
    return false;
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    // Ours and stale, since we hold the marker. Anything that is not a socket is not ours to remove.
    if (!S_ISSOCK(st.st_mode)) {
      error_ = path + ": exists and is not a socket";
      return false;
    }
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      error_ = path + ": " + std::strerror(errno);
      return false;
    }
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error_ = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  // The folder is private to this user, so nobody can connect before the chmod narrows the mode.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      chmod(path.c_str(), 0600) != 0 || listen(fd, 16) != 0) {
    error_ = path + ": " + std::strerror(errno);
    close(fd);
    unlink(path.c_str());
    return false;
  }
  epollFd_ = epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  if (epollFd_ < 0 || epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
    error_ = std::string("epoll: ") + std::strerror(errno);
    CloseFd(epollFd_);
    close(fd);
    unlink(path.c_str());
    return false;
  }
  listenFd_ = fd;
  path_ = path;
  return true;
}

void HandOffServer::Close() {
  for (auto& [fd, c] : connections_) close(fd);
  connections_.clear();
  for (auto& r : received_) close(r.fd);
  received_.clear();
  if (listenFd_ >= 0) {
    CloseFd(listenFd_);
    unlink(path_.c_str());
  }
  CloseFd(epollFd_);
  path_.clear();
}

int HandOffServer::Pump(int timeoutMs) {
  if (epollFd_ < 0) return 0;
  epoll_event events[16];
  const int n = epoll_wait(epollFd_, events, 16, timeoutMs);
  // Before accepting, so that stale connections make room for new ones.
  DropIdle();
  for (int i = 0; i < n; ++i) {
    if (events[i].data.fd == listenFd_)
      AcceptAll();
    else
      ReadFrom(events[i].data.fd);
  }
  return Dispatch();
}

void HandOffServer::AcceptAll() {
  for (;;) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // EAGAIN: nothing more waiting; other errors: try again on the next pump
    }
    if (!PeerIsUs(fd) || connections_.size() >= kMaxConnections) {
      close(fd);
      continue;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      close(fd);
      continue;
    }
    connections_[fd] = Connection{HandOffFrameReader{}, std::chrono::steady_clock::now()};
  }
}

void HandOffServer::ReadFrom(int fd) {
  const auto it = connections_.find(fd);
  if (it == connections_.end()) return;
  HandOffFrameReader& reader = it->second.reader;
  char buf[4096];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      Drop(fd);  // closed or failed before the message was complete
      return;
    }
    switch (reader.Feed(std::string_view(buf, static_cast<size_t>(n)))) {
      case HandOffFrameReader::State::NeedMore:
        continue;
      case HandOffFrameReader::State::TooLarge:
        Drop(fd);
        return;
      case HandOffFrameReader::State::Complete:
        epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
        received_.push_back(Received{fd, reader.dwData(), reader.data()});
        connections_.erase(it);
        return;
    }
  }
}

void HandOffServer::Drop(int fd) {
  epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
  close(fd);
  connections_.erase(fd);
}

void HandOffServer::DropIdle() {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = connections_.begin(); it != connections_.end();) {
    const int fd = it->first;
    const bool idle = now - it->second.since > kIdleLimit;
    ++it;
    if (idle) Drop(fd);
  }
}

int HandOffServer::Dispatch() {
  int count = 0;
  // The handler may pump again, which takes further messages off this queue.
  while (!received_.empty()) {
    Received r = std::move(received_.front());
    received_.pop_front();
    ++count;
    const auto path = HandOffPathFromMessage(r.dwData, r.data);
    if (path && onHandOff_) onHandOff_(*path);
    const char answer = path ? 1 : 0;
    (void)send(r.fd, &answer, 1, MSG_NOSIGNAL);
    close(r.fd);
  }
  return count;
}

HandOffSendResult SendHandOff(std::string_view path, uint32_t dwData, const std::string& runtimeDir,
                              int timeoutMs) {
  if (path.size() > kMaxHandOffMessageBytes) return HandOffSendResult::Failed;
  const std::string dir = runtimeDir.empty() ? UserRuntimeDir() : runtimeDir;
  // A socket in a folder others can write to could be anyone's.
  if (!IsPrivateFolder(dir)) return HandOffSendResult::Failed;
  sockaddr_un addr{};
  if (!FillAddress(HandOffSocketPath(dir), addr)) return HandOffSendResult::Failed;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return HandOffSendResult::Failed;
  struct FdGuard {
    int& fd;
    ~FdGuard() { CloseFd(fd); }
  } guard{fd};
  if (timeoutMs > 0) {
    timeval tv{};
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  int rc;
  do rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  while (rc != 0 && errno == EINTR);
  if (rc != 0)
    return (errno == ENOENT || errno == ECONNREFUSED) ? HandOffSendResult::NoInstance
                                                      : HandOffSendResult::Failed;
  if (!PeerIsUs(fd)) return HandOffSendResult::Failed;
  const std::string frame = EncodeHandOffFrame(dwData, path);
  for (size_t sent = 0; sent < frame.size();) {
    const ssize_t n = send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return HandOffSendResult::Failed;
    sent += static_cast<size_t>(n);
  }
  char answer = 0;
  ssize_t n;
  do n = recv(fd, &answer, 1, 0);
  while (n < 0 && errno == EINTR);
  if (n == 1) return answer == 1 ? HandOffSendResult::Handled : HandOffSendResult::Ignored;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return HandOffSendResult::NoAnswer;
  return HandOffSendResult::Failed;
}

}  // namespace skylift
