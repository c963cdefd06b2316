#pragma once
// The hand-off channel: how a sibling program reaches the running instance with the path of a
// hand-off file. The instance listens on a Unix-domain socket "TfmSkylift.sock" (named after
// the main window's class) in the runtime folder, mode 0600, and only talks to peers of its own
// user. One connection carries one message:
//
//   uint32 dwData | uint32 cbData | cbData bytes (the path, 8-bit)      both little-endian
//
// and is answered with one byte once the message was dealt with: 1 handled, 0 ignored
// (dwData not 0). A message larger than kMaxHandOffMessageBytes is dropped unanswered.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace skylift {

class SingleInstance;

inline constexpr const char* kHandOffSocketName = "TfmSkylift.sock";
// Characters of the path that are used; a longer path is cut, and then names no file.
inline constexpr size_t kHandOffMaxPathChars = 100;
// Far above any useful path; a larger cbData means a broken or hostile peer.
inline constexpr uint32_t kMaxHandOffMessageBytes = 4096;

// The path a message carries, or nothing when it must be ignored (dwData not 0). The path is
// the data up to the first NUL, cut to kHandOffMaxPathChars characters (a valid UTF-8 sequence
// is one character, any other byte one character).
std::optional<std::string> HandOffPathFromMessage(uint32_t dwData, std::string_view data);

// One message in wire form.
std::string EncodeHandOffFrame(uint32_t dwData, std::string_view data);

// Collects one message from a byte stream that may arrive in pieces.
class HandOffFrameReader {
 public:
  enum class State { NeedMore, Complete, TooLarge };
  // Bytes after a complete message are not part of it and are left unread.
  State Feed(std::string_view bytes);
  State state() const { return state_; }
  uint32_t dwData() const { return dwData_; }
  const std::string& data() const { return data_; }

 private:
  State state_ = State::NeedMore;
  std::string header_;
  uint32_t dwData_ = 0;
  uint32_t cbData_ = 0;
  std::string data_;
};

std::string HandOffSocketPath(const std::string& runtimeDir);

// The receiving side, owned by the main window. It never blocks and never starts a thread:
// the owner calls Pump() from its own loop, e.g. when fd() becomes readable (a Qt socket
// notifier) or with a timeout in a plain loop. The handler runs on the thread that calls
// Pump(), once per message with dwData 0; messages with another dwData have no effect at all.
// The handler may pump again (a long operation that lets events through); it must not destroy
// the server.
class HandOffServer {
 public:
  using Handler = std::function<void(const std::string& path)>;

  explicit HandOffServer(Handler onHandOff);
  ~HandOffServer();
  HandOffServer(const HandOffServer&) = delete;
  HandOffServer& operator=(const HandOffServer&) = delete;

  // Listens in the instance's runtime folder. Only the holder of the instance marker listens,
  // so a socket file found there was left by a dead instance and is replaced.
  bool Listen(const SingleInstance& instance);
  void Close();
  bool Listening() const { return listenFd_ >= 0; }
  const std::string& SocketPath() const { return path_; }
  const std::string& Error() const { return error_; }

  // Readable whenever Pump() has something to do; -1 when not listening.
  int fd() const { return epollFd_; }
  // Waits up to timeoutMs (0: not at all, -1: until something happens), then accepts, reads
  // and dispatches what is ready. Returns the number of messages received (handled or ignored).
  int Pump(int timeoutMs = 0);

 private:
  struct Connection {
    HandOffFrameReader reader;
    std::chrono::steady_clock::time_point since;
  };
  struct Received {
    int fd;
    uint32_t dwData;
    std::string data;
  };
  void AcceptAll();
  void ReadFrom(int fd);
  void Drop(int fd);
  void DropIdle();
  int Dispatch();

  Handler onHandOff_;
  std::string path_;
  std::string error_;
  int listenFd_ = -1;
  int epollFd_ = -1;
  std::map<int, Connection> connections_;
  std::deque<Received> received_;
};

enum class HandOffSendResult {
  Handled,     // the instance took the message and its handler has run
  Ignored,     // the instance ignored it (dwData not 0)
  NoInstance,  // nothing listens
  NoAnswer,    // sent, but no answer within the time allowed
  Failed,      // refused, dropped or an error on the way
};

// Sends one message to the running instance (runtimeDir empty: UserRuntimeDir()) and waits for
// its answer, as long as the handler takes but at most timeoutMs (0: no limit).
HandOffSendResult SendHandOff(std::string_view path, uint32_t dwData = 0, const std::string& runtimeDir = {},
                              int timeoutMs = 30000);

}  // namespace skylift
