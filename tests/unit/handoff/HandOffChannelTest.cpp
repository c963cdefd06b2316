#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "app/HandOffChannel.h"
#include "app/SingleInstance.h"

namespace skylift {
namespace {

using Strings = std::vector<std::string>;

// Plain client that sends raw bytes and reports what came back: the answer byte, 'E' for
// end of stream without one, 'X' when the connection failed.
char RawExchange(const std::string& socketPath, const std::string& bytes) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) close(fd);
    return 'X';
  }
  (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);  // may fail once the server hangs up
  shutdown(fd, SHUT_WR);
  char answer = 0;
  const ssize_t n = recv(fd, &answer, 1, 0);
  close(fd);
  return n == 1 ? answer : 'E';
}

class HandOffChannel : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(marker.Acquire(), SingleInstance::Result::Acquired) << marker.Error(); }

  void StartServer() { ASSERT_TRUE(server.Listen(marker)) << server.Error(); }

  // Pumps until done() holds; the bound only keeps a broken build from hanging forever.
  void PumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 20 && !done(); ++i) taken += server.Pump(5000);
    ASSERT_TRUE(done());
  }

  test::TempDir dir;
  SingleInstance marker{dir.path()};
  Strings received;
  int taken = 0;  // messages received, handled or ignored
  HandOffServer server{[this](const std::string& path) { received.push_back(path); }};
};

TEST_F(HandOffChannel, MessageReachesTheHandlerAndTheSenderHearsBack) {
  StartServer();
  struct stat st {};
  ASSERT_EQ(lstat(server.SocketPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(server.SocketPath(), dir.path() + "/TfmSkylift.sock");

  HandOffSendResult result{};
  std::thread sender([&] { result = SendHandOff("/tmp/Open_Viewer.tmp", 0, dir.path()); });
  PumpUntil([&] { return !received.empty(); });
  sender.join();
  EXPECT_EQ(result, HandOffSendResult::Handled);
  EXPECT_EQ(received, Strings{"/tmp/Open_Viewer.tmp"});
}

TEST_F(HandOffChannel, OtherDwDataHasNoEffect) {
  StartServer();
  HandOffSendResult result{};
  std::thread sender([&] { result = SendHandOff("/tmp/Open_Viewer.tmp", 1, dir.path()); });
  PumpUntil([&] { return taken > 0; });
  sender.join();
  EXPECT_EQ(result, HandOffSendResult::Ignored);
  EXPECT_TRUE(received.empty());
}

TEST_F(HandOffChannel, LongPathIsCutTo100Characters) {
  StartServer();
  const std::string longPath = "/" + std::string(149, 'p');
  HandOffSendResult result{};
  std::thread sender([&] { result = SendHandOff(longPath, 0, dir.path()); });
  PumpUntil([&] { return !received.empty(); });
  sender.join();
  EXPECT_EQ(result, HandOffSendResult::Handled);
  EXPECT_EQ(received, Strings{longPath.substr(0, 100)});
}

TEST_F(HandOffChannel, OversizedMessageIsDroppedAndTheNextOneServed) {
  StartServer();
  char oversized = 0, broken = 0;
  HandOffSendResult result{};
  std::thread sender([&] {
    oversized = RawExchange(server.SocketPath(),
                            EncodeHandOffFrame(0, std::string(kMaxHandOffMessageBytes + 1, 'a')));
    // Hangs up halfway through its message.
    broken = RawExchange(server.SocketPath(), EncodeHandOffFrame(0, "/tmp/x").substr(0, 10));
    result = SendHandOff("/tmp/Open_Next.tmp", 0, dir.path());
  });
  PumpUntil([&] { return !received.empty(); });
  sender.join();
  EXPECT_EQ(oversized, 'E');
  EXPECT_EQ(broken, 'E');
  EXPECT_EQ(result, HandOffSendResult::Handled);
  EXPECT_EQ(received, Strings{"/tmp/Open_Next.tmp"});
}

TEST_F(HandOffChannel, HandlerMayPumpAgain) {
  StartServer();
  HandOffSendResult first{}, second{};
  std::thread secondSender;
  HandOffServer* s = &server;
  // A long operation inside the handler lets the next hand-off through.
  HandOffServer reentrant{[&](const std::string& path) {
    received.push_back("begin " + path);
    if (path == "/a") {
      secondSender = std::thread([&] { second = SendHandOff("/b", 0, dir.path()); });
      for (int i = 0; i < 20 && received.size() < 2; ++i) s->Pump(5000);
    }
    received.push_back("end " + path);
  }};
  server.Close();
  ASSERT_TRUE(reentrant.Listen(marker)) << reentrant.Error();
  s = &reentrant;
  std::thread firstSender([&] { first = SendHandOff("/a", 0, dir.path()); });
  for (int i = 0; i < 20 && received.size() < 4; ++i) reentrant.Pump(5000);
  firstSender.join();
  secondSender.join();
  EXPECT_EQ(received, (Strings{"begin /a", "begin /b", "end /b", "end /a"}));
  EXPECT_EQ(first, HandOffSendResult::Handled);
  EXPECT_EQ(second, HandOffSendResult::Handled);
}

TEST_F(HandOffChannel, StaleSocketOfADeadInstanceIsReplaced) {
  // What a killed instance leaves behind: a socket file nobody listens on.
  const std::string path = HandOffSocketPath(dir.path());
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
  EXPECT_EQ(SendHandOff("/tmp/x", 0, dir.path()), HandOffSendResult::NoInstance);

  StartServer();
  HandOffSendResult result{};
  std::thread sender([&] { result = SendHandOff("/tmp/Open_V.tmp", 0, dir.path()); });
  PumpUntil([&] { return !received.empty(); });
  sender.join();
  EXPECT_EQ(result, HandOffSendResult::Handled);
}

TEST_F(HandOffChannel, SomethingElseAtTheSocketPathIsKept) {
  const std::string path = dir.write("TfmSkylift.sock", "not a socket");
  EXPECT_FALSE(server.Listen(marker));
  EXPECT_NE(server.Error().find("not a socket"), std::string::npos) << server.Error();
  EXPECT_EQ(test::TempDir::read(path), "not a socket");
}

TEST_F(HandOffChannel, OnlyTheMarkerHolderListens) {
  marker.Release();
  EXPECT_FALSE(server.Listen(marker));
  EXPECT_FALSE(server.Listening());
  EXPECT_EQ(server.fd(), -1);
  EXPECT_EQ(server.Pump(0), 0);
}

TEST_F(HandOffChannel, NoInstanceWhenNothingListens) {
  EXPECT_EQ(SendHandOff("/tmp/x", 0, dir.path()), HandOffSendResult::NoInstance);
  StartServer();
  server.Close();
  EXPECT_FALSE(std::filesystem::exists(HandOffSocketPath(dir.path())));
  EXPECT_EQ(SendHandOff("/tmp/x", 0, dir.path()), HandOffSendResult::NoInstance);
}

TEST_F(HandOffChannel, SenderRefusesAFolderOthersCanWrite) {
  StartServer();
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  EXPECT_EQ(SendHandOff("/tmp/x", 0, dir.path()), HandOffSendResult::Failed);
  ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
}

TEST_F(HandOffChannel, PeerOfAnotherUserIsTurnedAway) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  StartServer();
  // Open the door wide so that only the peer check stands in the way.
  ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
  ASSERT_EQ(chmod(server.SocketPath().c_str(), 0666), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    const char r = RawExchange(server.SocketPath(), EncodeHandOffFrame(0, "/tmp/Open_V.tmp"));
    _exit(r == 'E' ? 0 : r == 'X' ? 2 : 1);
  }
  // Serve until the child has its verdict; it waits for an answer that must never come.
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 100 && done == 0; ++i) {
    taken += server.Pump(200);
    done = waitpid(pid, &status, WNOHANG);
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the other user's client was neither answered nor turned away";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(received.empty());
}

}  // namespace
}  // namespace skylift
