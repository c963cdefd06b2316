#pragma once
// A one-shot HTTP peer on 127.0.0.1 for client tests: it records the raw request bytes and then
// answers as told (a canned reply, silence, or a reset).
#include <atomic>
#include <string>
#include <thread>

namespace skylift::test {

class RawServer {
 public:
  // Drip: answers with a long reply one byte every 100 ms, as a server that holds a transfer
  // open without ever stalling it.
  enum class Mode { Reply, Silent, ResetAfterHeaders, Drip };

  // Listens at once; serves connections one after another until destroyed.
  explicit RawServer(Mode mode = Mode::Reply, std::string reply = {});
  ~RawServer();

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const;
  // The last request (headers and body) once `count` connections have been served.
  std::string request(int count = 1);

  // A complete reply; an empty `reply` above means Ok("ok").
  static std::string Ok(const std::string& body, const std::string& status = "200 OK");

 private:
  void Serve();
  int listen_ = -1;
  int port_ = 0;
  Mode mode_;
  std::string reply_;
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
  std::string last_;
  std::thread thread_;
};

}  // namespace skylift::test
