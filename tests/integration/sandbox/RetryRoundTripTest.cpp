// The client's retries against the sandbox's injected failures: what is passing is tried again
// until it goes through, with the wait the service asked for; what is not is tried once.
#include <gtest/gtest.h>

#include "FlickrWire.h"
#include "net/HttpClient.h"
#include "net/Retry.h"

namespace skylift::test {
namespace {

using namespace flickr;

RetryPolicy Quick() {
  RetryPolicy p;
  p.maxTries = 10;
  p.firstDelay = Millis(1);
  p.maxDelay = Millis(4);
  return p;
}

TEST(RetryRoundTrip, CallsOfWhichAThirdFailInPassingWaysAllGoThrough) {
  Sandbox sb;
  const std::string url = sb.flickrUrl() + "/services/rest/?" + Query(Signed("flickr.auth.getFrob", {}));
  for (const char* mode : {"http429", "http503", "reset"}) {
    SCOPED_TRACE(mode);
    sb.Control(
        {{"fail", "*"}, {"mode", mode}, {"share", "0.34"}, {"share_seed", "11"}, {"retry_after", "0"}});
    HttpClient http;
    int retries = 0, calls = 0;
    for (int i = 0; i < 30; ++i) {
      const std::string reply = WithRetries(
          Quick(), http.abortSignal().get(),
          [&] {
            ++calls;
            return http.PostForm(url);
          },
          [&](const RetryNotice& n) {
            ++retries;
            EXPECT_FALSE(n.reason.empty());
          });
      EXPECT_NE(reply.find("<frob>"), std::string::npos) << reply;
    }
    EXPECT_GT(retries, 3);
    EXPECT_EQ(calls, 30 + retries);
  }
}

TEST(RetryRoundTrip, TheWaitTheServiceAsksForIsHonouredAndAnAbortEndsIt) {
  Sandbox sb;
  const std::string url = sb.flickrUrl() + "/services/rest/?" + Query(Signed("flickr.auth.getFrob", {}));
  sb.Control({{"fail", "flickr.auth.getFrob"}, {"mode", "http429"}, {"retry_after", "30"}});
  HttpClient http;
  Millis asked{0};
  try {
    WithRetries(
        Quick(), http.abortSignal().get(), [&] { return http.PostForm(url); },
        [&](const RetryNotice& n) {
          asked = n.delay;
          http.Abort();  // as the user would, rather than wait half a minute
        });
    ADD_FAILURE() << "the wait was not ended";
  } catch (const HttpTransportError& e) {
    EXPECT_EQ(e.kind(), HttpTransportError::Kind::Aborted);
  }
  EXPECT_EQ(asked, Millis(30000));
}

TEST(RetryRoundTrip, APermanentFailureIsTriedOnce) {
  Sandbox sb;
  const std::string url = sb.flickrUrl() + "/services/rest/?" + Query(Signed("flickr.auth.getFrob", {}));
  for (const Fields& rule :
       std::vector<Fields>{{{"mode", "raw"}, {"status", "400"}, {"body", "refused"}},
                           {{"mode", "raw"}, {"status", "413"}, {"body", "too large"}}}) {
    SCOPED_TRACE(rule[1].second);
    Fields fields = {{"fail", "flickr.auth.getFrob"}, {"count", "-1"}};
    fields.insert(fields.end(), rule.begin(), rule.end());
    sb.Control(fields);
    HttpClient http;
    int calls = 0;
    EXPECT_THROW(WithRetries(Quick(), http.abortSignal().get(),
                             [&] {
                               ++calls;
                               return http.PostForm(url);
                             }),
                 HttpStatusError);
    EXPECT_EQ(calls, 1);
  }
}

}  // namespace
}  // namespace skylift::test
