#include <gtest/gtest.h>

#include <thread>

#include "RawServer.h"
#include "net/HttpClient.h"
#include "net/Retry.h"

namespace skylift {
namespace {

using namespace std::chrono_literals;
using Kind = HttpTransportError::Kind;

TEST(Retry, TellsPassingFailuresFromLastingOnes) {
  struct Case {
    const char* what;
    std::exception_ptr error;
    bool transient;
  };
  const Case cases[] = {
      {"refused", std::make_exception_ptr(HttpTransportError(Kind::Connect, "x")), true},
      {"reset", std::make_exception_ptr(HttpTransportError(Kind::Reset, "x")), true},
      {"timeout", std::make_exception_ptr(HttpTransportError(Kind::Timeout, "x")), true},
      {"stalled", std::make_exception_ptr(HttpTransportError(Kind::Stalled, "x")), true},
      {"too slow", std::make_exception_ptr(HttpTransportError(Kind::TooSlow, "x")), true},
      {"tls", std::make_exception_ptr(HttpTransportError(Kind::Tls, "x")), false},
      {"aborted", std::make_exception_ptr(HttpTransportError(Kind::Aborted, "x")), false},
      {"body", std::make_exception_ptr(HttpTransportError(Kind::Body, "x")), false},
      {"429", std::make_exception_ptr(HttpStatusError(429, "HTTP/1.1 429", "")), true},
      {"503", std::make_exception_ptr(HttpStatusError(503, "HTTP/1.1 503", "")), true},
      {"500", std::make_exception_ptr(HttpStatusError(500, "HTTP/1.1 500", "")), true},
      {"400", std::make_exception_ptr(HttpStatusError(400, "HTTP/1.1 400", "")), false},
      {"401", std::make_exception_ptr(HttpStatusError(401, "HTTP/1.1 401", "")), false},
      {"413", std::make_exception_ptr(HttpStatusError(413, "HTTP/1.1 413", "")), false},
      {"service", std::make_exception_ptr(TransientError("Service unavailable")), true},
      {"other", std::make_exception_ptr(std::runtime_error("unreadable reply")), false},
  };
  for (const Case& c : cases) {
    try {
      std::rethrow_exception(c.error);
    } catch (const std::exception& e) {
      EXPECT_EQ(IsTransient(e), c.transient) << c.what;
      if (c.transient) {
        EXPECT_FALSE(TransientReason(e).empty()) << c.what;
      }
    }
  }
}

TEST(Retry, ReadsRetryAfterAsSecondsOrDate) {
  // 2015-10-21 07:28:00 UTC
  const auto now = std::chrono::system_clock::from_time_t(1445412480);
  struct Case {
    const char* value;
    std::optional<Millis> wait;
  };
  const Case cases[] = {
      {"120", Millis(120000)},
      {" 0 ", Millis(0)},
      {"Wed, 21 Oct 2015 07:28:30 GMT", Millis(30000)},
      {"Wed, 21 Oct 2015 07:00:00 GMT", Millis(0)},  // already past
      {"1.5", std::nullopt},
      {"-3", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:30", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseRetryAfter(c.value, now), c.wait) << c.value;
}

TEST(Retry, WaitsDoubleUpToTheCapsAndHonourTheServersWait) {
  RetryPolicy policy;
  policy.maxTries = 6;
  policy.firstDelay = 100ms;
  policy.maxDelay = 500ms;
  policy.maxTotalWait = 10s;
  policy.jitter = 0;
  Backoff plain(policy);
  EXPECT_EQ(plain.Next(), Millis(100));
  EXPECT_EQ(plain.Next(), Millis(200));
  EXPECT_EQ(plain.Next(), Millis(400));
  EXPECT_EQ(plain.Next(), Millis(500));
  EXPECT_EQ(plain.Next(), Millis(500));
  EXPECT_EQ(plain.Next(), std::nullopt);  // six attempts made

  Backoff asked(policy);
  EXPECT_EQ(asked.Next(Millis(3000)), Millis(3000));  // more than maxDelay: the server's wait holds
  EXPECT_EQ(asked.Next(Millis(10)), Millis(200));     // never less than the computed wait

  policy.maxTotalWait = 250ms;
  Backoff capped(policy);
  EXPECT_EQ(capped.Next(), Millis(100));
  EXPECT_EQ(capped.Next(), std::nullopt);  // 100 + 200 would pass the total

  policy.jitter = 0.5;
  policy.maxTotalWait = 10s;
  for (uint64_t seed = 0; seed < 50; ++seed) {
    Backoff jittered(policy, seed);
    const Millis first = *jittered.Next();
    EXPECT_GE(first, Millis(50));
    EXPECT_LE(first, Millis(100));
  }
}

TEST(Retry, RetriesPassingFailuresOnlyAndSaysSo) {
  RetryPolicy policy;
  policy.maxTries = 4;
  policy.firstDelay = 1ms;
  policy.jitter = 0;

  int calls = 0;
  std::vector<RetryNotice> notices;
  const std::string got = WithRetries(
      policy, nullptr,
      [&] {
        if (++calls < 3) throw HttpStatusError(503, "HTTP/1.1 503 Service Unavailable", "");
        return std::string("photo-1");
      },
      [&](const RetryNotice& n) { notices.push_back(n); });
  EXPECT_EQ(got, "photo-1");
  EXPECT_EQ(calls, 3);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].nextAttempt, 2);
  EXPECT_EQ(notices[1].nextAttempt, 3);
  EXPECT_EQ(notices[1].maxTries, 4);
  EXPECT_EQ(notices[0].reason, "the service is busy");

  calls = 0;
  EXPECT_THROW(WithRetries(policy, nullptr,
                           [&] {
                             ++calls;
                             throw HttpStatusError(403, "HTTP/1.1 403 Forbidden", "");
                           }),
               HttpStatusError);
  EXPECT_EQ(calls, 1);

  calls = 0;
  EXPECT_THROW(WithRetries(policy, nullptr,
                           [&] {
                             ++calls;
                             throw HttpTransportError(Kind::Reset, "reset");
                           }),
               HttpTransportError);
  EXPECT_EQ(calls, 4);
}

TEST(Retry, AbortEndsTheWaitAtOnce) {
  RetryPolicy policy;
  policy.firstDelay = std::chrono::hours(1);
  policy.maxDelay = std::chrono::hours(1);
  policy.maxTotalWait = std::chrono::hours(2);
  AbortSignal signal;
  int calls = 0;
  std::thread aborter;
  try {
    WithRetries(
        policy, &signal,
        [&] {
          ++calls;
          throw HttpTransportError(Kind::Connect, "refused");
        },
        [&](const RetryNotice&) { aborter = std::thread([&] { signal.Abort(); }); });
    FAIL() << "the call returned";
  } catch (const HttpTransportError& e) {
    EXPECT_EQ(e.kind(), Kind::Aborted);
  }
  aborter.join();
  EXPECT_EQ(calls, 1);
}

TEST(Retry, StatusErrorsCarryTheServersRetryAfter) {
  test::RawServer server(test::RawServer::Mode::Reply,
                         "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 7\r\nContent-Length: 4\r\n"
                         "Connection: close\r\n\r\nbusy");
  HttpClient http;
  HttpHeaders seen;
  HttpRequestOptions options;
  options.replyHeaders = &seen;
  try {
    http.Get(server.url("/"), options);
    FAIL() << "no error";
  } catch (const HttpStatusError& e) {
    EXPECT_EQ(e.status(), 429);
    EXPECT_EQ(e.Header("retry-after"), "7");
    EXPECT_EQ(RequestedWait(e), Millis(7000));
  }
  EXPECT_EQ(FindHeader(seen, "RETRY-AFTER"), "7");
}

}  // namespace
}  // namespace skylift
