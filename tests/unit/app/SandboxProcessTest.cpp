// The sandbox launcher, with small shell scripts standing in for skylift-sandbox: the start line
// read and understood, a child that ends or never speaks, and the two ways it may live.
#include "app/SandboxProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

namespace skylift {
namespace {

constexpr const char* kLine = R"({"flickr":"http://127.0.0.1:1","control":"http://127.0.0.1:2","port":5})";

SandboxLaunch Script(const std::string& script) {
  SandboxLaunch launch;
  launch.args = {"-c", script};
  return launch;
}

TEST(SandboxProcess, ReadsTheStartLineAndEndsWhenItsStdinCloses) {
  SandboxProcess p;
  std::string error;
  // Stays until its stdin closes, as --exit-on-stdin-eof makes the sandbox do.
  ASSERT_TRUE(p.Start("/bin/sh", Script(std::string("echo '") + kLine + "'; read x; exit 7"), error))
      << error;
  EXPECT_EQ(p.startLine(), kLine);
  EXPECT_EQ(p.Member("flickr"), "http://127.0.0.1:1");
  EXPECT_EQ(p.Member("control"), "http://127.0.0.1:2");
  EXPECT_EQ(p.Member("port"), "");  // not a string
  EXPECT_TRUE(p.running());
  EXPECT_EQ(p.Stop(), 7);
  EXPECT_FALSE(p.running());
}

TEST(SandboxProcess, AStartThatFailsSaysWhyAndLeavesNoChild) {
  struct Case {
    const char* name;
    std::string script;
    const char* says;
  } cases[] = {
      {"ends at once", "exit 3", "ended before"},
      {"another program's line", "echo '{\"other\":\"x\"}'; read x", "not understood"},
      {"never speaks", "read x", "in time"},
  };
  for (const auto& c : cases) {
    SandboxProcess p;
    SandboxLaunch launch = Script(c.script);
    launch.startTimeout = std::chrono::milliseconds(300);
    std::string error;
    EXPECT_FALSE(p.Start("/bin/sh", launch, error)) << c.name;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
    EXPECT_FALSE(p.running()) << c.name;
  }
  SandboxProcess missing;
  std::string error;
  EXPECT_FALSE(missing.Start("/nonexistent/skylift-sandbox", SandboxLaunch{}, error));
  EXPECT_FALSE(error.empty());
}

TEST(SandboxProcess, ADetachedSandboxLivesInASessionOfItsOwn) {
  SandboxProcess p;
  SandboxLaunch launch = Script(std::string("echo '") + kLine + "'; exec sleep 600");
  launch.life = SandboxLaunch::Life::Detached;
  std::string error;
  ASSERT_TRUE(p.Start("/bin/sh", launch, error)) << error;
  EXPECT_EQ(getsid(p.pid()), p.pid());
  EXPECT_EQ(p.Stop(std::chrono::seconds(5)), 128 + SIGTERM);

  // A tied one in a process group of its own: Ctrl-C at the terminal does not reach it.
  SandboxLaunch grouped = Script(std::string("echo '") + kLine + "'; read x; exit 0");
  grouped.ownProcessGroup = true;
  ASSERT_TRUE(p.Start("/bin/sh", grouped, error)) << error;
  EXPECT_EQ(getpgid(p.pid()), p.pid());
  EXPECT_NE(getpgid(p.pid()), getpgrp());
  EXPECT_EQ(p.Stop(), 0);
}

}  // namespace
}  // namespace skylift
