// The sandbox's slow link: set from the command line or the control address, applied to the
// services' calls (the log says what it held) and never to the sandbox's own addresses.
#include <gtest/gtest.h>

#include "FlickrWire.h"

namespace skylift::test {
namespace {

using namespace flickr;

size_t LinkLines(const Sandbox& sb) {
  const std::string log = sb.Log();
  size_t n = 0;
  for (size_t at = log.find("link: "); at != std::string::npos; at = log.find("link: ", at + 1)) ++n;
  return n;
}

HttpReply SendPhoto(const Sandbox& sb, const std::string& token) {
  UploadForm f;
  f.token = token;
  f.bytes = std::string(4000, 'x');
  f.fileName = "a.jpg";
  return Upload(sb, f);
}

TEST(SandboxSlowLink, TheCommandLineSetsItAndTheControlChangesIt) {
  // A fast link, so the test waits next to nothing.
  Sandbox sb({"--bandwidth", "1000000", "--latency", "1"});
  const Grant g = GrantToken(sb, "alice");
  const size_t before = LinkLines(sb);
  ASSERT_EQ(SendPhoto(sb, g.token).status, 200);
  EXPECT_GT(LinkLines(sb), before);
  EXPECT_NE(sb.Log().find("/services/upload/"), std::string::npos);

  // Off: nothing is held any more.
  EXPECT_NE(sb.Control({{"bandwidth", "0"}, {"latency", "0"}}).find("\"bandwidth\":0,\"latency\":0"),
            std::string::npos);
  const size_t afterOff = LinkLines(sb);
  ASSERT_EQ(SendPhoto(sb, g.token).status, 200);
  EXPECT_EQ(LinkLines(sb), afterOff);

  // On again through the control: the upload's body is counted, the control call is not held.
  EXPECT_NE(sb.Control({{"bandwidth", "2000000"}}).find("\"bandwidth\":2000000,\"latency\":0"),
            std::string::npos);
  ASSERT_EQ(SendPhoto(sb, g.token).status, 200);
  const std::string log = sb.Log();
  const size_t last = log.rfind("link: ");
  ASSERT_NE(last, std::string::npos);
  EXPECT_NE(log.find("/services/upload/", last), std::string::npos) << log.substr(last);
  EXPECT_EQ(log.find("/sandbox/", last), std::string::npos) << log.substr(last);
}

TEST(SandboxSlowLink, BadValuesAreRefused) {
  Sandbox sb;
  for (const char* v : {"-1", "fast", "", "1.5"}) {
    SCOPED_TRACE(v);
    EXPECT_THROW(sb.Control({{"bandwidth", v}}), std::runtime_error);
    EXPECT_THROW(sb.Control({{"latency", v}}), std::runtime_error);
  }
  for (const char* v : {"-1", "fast"}) EXPECT_THROW(Sandbox({"--latency", v}), std::runtime_error) << v;
}

}  // namespace
}  // namespace skylift::test
