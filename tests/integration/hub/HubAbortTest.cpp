// Cancelling reaches every request of the three services. Against a sandbox that holds each
// reply back for 20 s, a call of the hub started on a worker and aborted from the test thread
// returns, as a failure that says it was aborted, long before its reply could have come; then
// the same call, as new work, succeeds at full speed without anyone clearing the abort.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "Sandbox.h"
#include "TempDir.h"
#include "TestCa.h"
#include "accounts/ServiceHub.h"
#include "app/UrlOpener.h"
#include "net/HttpClient.h"
#include "queue/UploadRun.h"
#include "settings/ServiceConfig.h"
#include "settings/TextCipher.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kLatencyMs = 20000;
// From the abort to the call's return: generous, and still half the time the reply needs.
constexpr auto kBound = 10s;
const std::string kEmail = "joe@example.com";
const std::string kPassword = "right password";
const std::string kPicture = std::string(SKYLIFT_SOURCE_DIR) + "/samples/meadow-1200x800.jpg";

// Plays the browser: fetches each address on a thread of its own, following redirects (the OAuth
// road leads back to a listener of the very client that waits for it).
class FetchingOpener : public UrlOpener {
 public:
  ~FetchingOpener() override {
    for (auto& t : fetches_) t.join();
  }
  bool Open(const std::string& url) override {
    std::lock_guard lock(mutex_);
    opened.push_back(url);
    fetches_.emplace_back([url] {
      try {
        HttpClient browser;
        HttpRequestOptions follow;
        follow.followRedirects = true;
        browser.Get(url, follow);
      } catch (const std::exception&) {
        // a page that does not come is the client's failure to report, not the browser's
      }
    });
    return true;
  }
  std::vector<std::string> opened;

 private:
  std::mutex mutex_;
  std::vector<std::thread> fetches_;
};

// The sandbox approves every authorisation as soon as it is asked for: nobody waits at a prompt.
struct NoPrompts : HubPrompts {
  std::function<void()> onPrompt;  // what the user does meanwhile
  void BrowserPrompt(const std::string&) override {
    if (onPrompt) onPrompt();
  }
};

struct Outcome {
  bool ok = false;
  std::string failure;  // what the call raised, else the error-log lines it added
};

class HubAbort : public ::testing::Test {
 public:  // the case table's calls use the fixture too
  HubAbort()
      : ca(dir.path()),
        cert(ca.Issue("sandbox", {"127.0.0.1"})),
        sb({"--tls-cert", cert.certFile, "--tls-key", cert.keyFile, "--google-user", kEmail + ":" + kPassword,
            "--approve-all"}) {
    SetProcessCipher("hub abort test", 1000);
  }

  void MakeHub(const std::string& flickrAuth = "frob") {
    ServiceConfig cfg = test::SandboxConfig(sb, ca.certFile());
    cfg.flickrAuth = flickrAuth;
    cfg.flickrRequestTokenHost = cfg.flickrAuthorizeHost = cfg.flickrAccessTokenHost = sb.flickrUrl();
    hub = std::make_unique<ServiceHub>(cfg, prompts, opener, dir.file("skylift.dat"));
  }

  // Logs an account of the service in at full speed and makes it the current one.
  void UseAccount(ServiceKind service) {
    Account rec;
    rec.service = service;
    if (service == ServiceKind::Picasa) {
      rec.email = kEmail;
      rec.password = kPassword;
    }
    ASSERT_TRUE(hub->LoginAccount(rec)) << JoinLog(hub->ErrorLog());
    Account fresh;
    hub->CollectSession(service, fresh);
    fresh.name = std::string(ServiceName(service));
    hub->Accounts().SetCurrentIndex(hub->Accounts().Add(fresh));
  }

  Account Current() const {
    Account rec;
    hub->GetCurrentAccount(rec);
    return rec;
  }

  void SetLink(int latencyMs, int bandwidthKbit) {
    sb.Control({{"latency", std::to_string(latencyMs)}, {"bandwidth", std::to_string(bandwidthKbit)}});
  }

  // Calls of this request ("POST /path") that the slow link has taken in so far.
  size_t Held(const std::string& request) const {
    const std::string log = sb.Log();
    const std::string key = "link: " + request;
    size_t n = 0;
    for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) ++n;
    return n;
  }

  // Waits until the sandbox holds one more such call than `before` (the request is under way).
  bool WaitUntilHeld(const std::string& request, size_t before) const {
    const auto until = Clock::now() + 30s;  // safety net only
    while (Held(request) <= before) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  Outcome Call(const std::function<bool()>& call) {
    Outcome o;
    const size_t logged = hub->ErrorLog().size();
    try {
      o.ok = call();
    } catch (const std::exception& e) {
      o.failure = e.what();
    }
    if (!o.ok && o.failure.empty())
      o.failure = JoinLog(std::vector<std::string>(hub->ErrorLog().begin() + static_cast<long>(logged),
                                                   hub->ErrorLog().end()));
    return o;
  }

  test::TempDir dir;
  test::TestCa ca;
  test::IssuedCert cert;
  test::Sandbox sb;
  NoPrompts prompts;
  std::shared_ptr<FetchingOpener> opener = std::make_shared<FetchingOpener>();
  std::unique_ptr<ServiceHub> hub;
};

struct Case {
  const char* name;
  ServiceKind service;
  const char* flickrAuth;
  const char* held;  // the request the sandbox holds when the abort comes
  std::function<Outcome(HubAbort&)> call;
  // The failure says it was aborted; else it is empty: a cancelled album link is no address
  // at all, rather than one without its sign-in token.
  bool saysAborted = true;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class HubAbortEach : public HubAbort, public ::testing::WithParamInterface<Case> {};

Outcome LogIn(HubAbort& t, Account rec) {
  return t.Call([&] { return t.hub->LoginAccount(rec); });
}

const Case kCases[] = {
    {"PicasaLogin", ServiceKind::Picasa, "frob", "POST /accounts/ClientLogin",
     [](HubAbort& t) { return LogIn(t, t.Current()); }},
    // The upload run's check: an abort must not read as a refused password.
    {"PicasaSessionCheck", ServiceKind::Picasa, "frob", "POST /accounts/ClientLogin",
     [](HubAbort& t) {
       const Account rec = t.Current();
       return t.Call([&] { return t.hub->CheckAccountSession(rec); });
     }},
    {"PicasaAlbumFeed", ServiceKind::Picasa, "frob", "GET /data/feed/api/user/",
     [](HubAbort& t) { return t.Call([&] { return t.hub->RefreshAlbums(), true; }); }},
    {"PicasaUpload", ServiceKind::Picasa, "frob", "POST /data/feed/api/user/default/albumid/default",
     [](HubAbort& t) {
       return t.Call([&] {
         return t.hub->UploadToService(FileToSend(kPicture, "meadow.jpg"), ServiceKind::Picasa, "").stored;
       });
     }},
    {"PicasaAlbumLink", ServiceKind::Picasa, "frob", "POST /accounts/IssueAuthToken",
     [](HubAbort& t) {
       Outcome o;
       const std::string link = t.hub->AlbumLink(ServiceKind::Picasa);
       o.ok = !link.empty() && link.find("auth=&") == std::string::npos;
       if (!o.ok) o.failure = link;
       return o;
     },
     false},
    {"FlickrLogin", ServiceKind::Flickr, "frob", "POST /services/rest/",
     [](HubAbort& t) { return LogIn(t, Account{}); }},
    {"FlickrOAuthLogin", ServiceKind::Flickr, "oauth", "POST /services/oauth/request_token",
     [](HubAbort& t) { return LogIn(t, Account{}); }},
    {"FlickrAlbumList", ServiceKind::Flickr, "frob", "POST /services/rest/",
     [](HubAbort& t) { return t.Call([&] { return t.hub->RefreshAlbums(), true; }); }},
    {"FlickrUpload", ServiceKind::Flickr, "frob", "POST /services/upload/",
     [](HubAbort& t) {
       return t.Call([&] {
         return t.hub->UploadToService(FileToSend(kPicture, "meadow.jpg"), ServiceKind::Flickr, "").stored;
       });
     }},
    {"FacebookLogin", ServiceKind::Facebook, "frob", "POST /restserver.php",
     [](HubAbort& t) {
       Account rec;
       rec.service = ServiceKind::Facebook;
       return LogIn(t, rec);
     }},
    {"FacebookAlbumList", ServiceKind::Facebook, "frob", "POST /restserver.php",
     [](HubAbort& t) { return t.Call([&] { return t.hub->RefreshAlbums(), true; }); }},
    {"FacebookUpload", ServiceKind::Facebook, "frob", "POST /restserver.php",
     [](HubAbort& t) {
       return t.Call([&] {
         return t.hub->UploadToService(FileToSend(kPicture, "meadow.jpg"), ServiceKind::Facebook, "").stored;
       });
     }},
};

TEST_P(HubAbortEach, EndsTheRequestAtOnceAndTheNextCallWorks) {
  const Case& c = GetParam();
  MakeHub(c.flickrAuth);
  UseAccount(c.service);
  ASSERT_FALSE(HasFailure());

  SetLink(kLatencyMs, 0);
  const size_t before = Held(c.held);
  const auto started = Clock::now();
  auto call = std::async(std::launch::async, [&] { return c.call(*this); });
  const bool held = WaitUntilHeld(c.held, before);
  const auto abortedAt = Clock::now();
  hub->AbortTransfer();
  ASSERT_EQ(call.wait_for(60s), std::future_status::ready);
  const Outcome o = call.get();
  const auto returned = Clock::now();
  ASSERT_TRUE(held) << "the request never reached the sandbox: " << o.failure;
  EXPECT_FALSE(o.ok);
  if (c.saysAborted)
    EXPECT_NE(LowerCase(o.failure).find("abort"), std::string::npos) << o.failure;
  else
    EXPECT_EQ(o.failure, "");
  EXPECT_LT(returned - abortedAt, kBound);
  EXPECT_LT(returned - started, std::chrono::milliseconds(kLatencyMs));  // before the reply could have come

  // New work drops the abort by itself; at full speed the same call goes through.
  SetLink(0, 0);
  const Outcome again = c.call(*this);
  EXPECT_TRUE(again.ok) << again.failure;
}

INSTANTIATE_TEST_SUITE_P(Calls, HubAbortEach, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// --- the upload run ---

struct RunView : UploadView {
  std::vector<std::string> errors;
  void ShowStatus(StatusPanel, const std::string&) override {}
  void ShowError(const std::string& text) override { errors.push_back(text); }
};

// An abort must never lead to the password being asked again.
struct NoReLogin : PasswordReLogin {
  int asked = 0;
  std::optional<AccountForm> Ask(const AccountForm&, const ConfirmOutcome*) override {
    ++asked;
    return std::nullopt;
  }
};

class HubAbortRun : public HubAbort {
 protected:
  void SetUp() override {
    MakeHub();
    UseAccount(ServiceKind::Picasa);
    queue.AddFile(kPicture, 1, questions);
    ASSERT_EQ(queue.Count(), 1u);
  }
  UploadOutcome RunOnce(UploadRun& run, RunView& view) {
    UploadOptions options;
    options.sizeChoice = 0;  // sent as it is
    options.jobs = 1;
    return RunUploadButton(run, *hub, view, options, opener.get());
  }
  struct NoQuestions : QueueQuestions {
    ConflictReply AskConflict(const std::string&, const std::string&, const std::string&) override {
      return {ConflictAnswer::SaveBoth, false};
    }
  } questions;
  FileQueue queue;
  NoReLogin relogin;
};

// Cancelled while its file is on a slow link, the run ends at once with the file failed and no
// album page opened; the next run sends it.
TEST_F(HubAbortRun, CancelledTransferEndsTheRunAndTheNextRunSends) {
  SetLink(0, 1);  // 1 kbit/s: the picture's body alone would take minutes; the log-in has none
  const std::string upload = "POST /data/feed/api/user/default/albumid/default";
  const size_t before = Held(upload);
  RunView view;
  UploadRun run(queue, *hub, view, &relogin);
  auto running = std::async(std::launch::async, [&] { return RunOnce(run, view); });
  const bool held = WaitUntilHeld(upload, before);
  const auto abortedAt = Clock::now();
  run.CancelTransfer();
  ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
  const UploadOutcome out = running.get();
  ASSERT_TRUE(held) << JoinLog(hub->ErrorLog());
  EXPECT_LT(Clock::now() - abortedAt, kBound);
  EXPECT_EQ(out.result.uploaded, 0);
  EXPECT_EQ(out.result.failed, 1);
  EXPECT_NE(LowerCase(JoinLog(hub->ErrorLog())).find("abort"), std::string::npos) << JoinLog(hub->ErrorLog());
  EXPECT_TRUE(out.albumLink.empty()) << out.albumLink;
  EXPECT_TRUE(opener->opened.empty());

  SetLink(0, 0);
  RunView again;
  UploadRun next(queue, *hub, again, &relogin);
  const UploadOutcome sent = RunOnce(next, again);
  EXPECT_EQ(sent.result.uploaded, 1) << JoinLog(hub->ErrorLog());
  EXPECT_FALSE(sent.albumLink.empty());
  EXPECT_EQ(relogin.asked, 0);
}

// An abort left over from earlier work does not touch the next run; one given for a run that a
// worker has not begun yet still holds once it begins: the run ends at its log-in, with an
// error and without asking for the password.
TEST_F(HubAbortRun, StaleAbortIsDroppedButAnEarlyCancelHolds) {
  hub->AbortTransfer();
  RunView view;
  UploadRun run(queue, *hub, view, &relogin);
  EXPECT_EQ(RunOnce(run, view).result.uploaded, 1) << JoinLog(hub->ErrorLog());

  RunView early;
  UploadRun cancelled(queue, *hub, early, &relogin);
  cancelled.CancelTransfer();
  const UploadOutcome out = RunOnce(cancelled, early);
  EXPECT_EQ(out.result.uploaded, -1);
  ASSERT_EQ(early.errors.size(), 1u);
  EXPECT_NE(LowerCase(early.errors[0]).find("aborted"), std::string::npos) << early.errors[0];
  EXPECT_EQ(relogin.asked, 0);
}

// The window closed while the user is at the browser prompt: the log-in goes on with no request
// once the prompt is answered, fails, and says why, also where the client itself keeps quiet
// (a Flickr token that never came).
TEST_F(HubAbort, AbortAtTheBrowserPromptEndsTheLogIn) {
  MakeHub();
  for (ServiceKind service : {ServiceKind::Flickr, ServiceKind::Facebook}) {
    SCOPED_TRACE(ServiceName(service));
    Account rec;
    rec.service = service;
    prompts.onPrompt = [&] { hub->AbortTransfer(); };
    hub->ClearLog();
    EXPECT_FALSE(hub->LoginAccount(rec));
    ASSERT_FALSE(hub->ErrorLog().empty());
    EXPECT_NE(LowerCase(JoinLog(hub->ErrorLog())).find("aborted"), std::string::npos)
        << JoinLog(hub->ErrorLog());
    prompts.onPrompt = nullptr;
    EXPECT_TRUE(hub->LoginAccount(rec)) << JoinLog(hub->ErrorLog());
  }
}

// Calls chained under one WorkScope are one piece of work: an abort between them holds for the
// later one. Without a scope each call is work of its own.
TEST_F(HubAbort, AbortHoldsForEveryCallOfAWorkScope) {
  MakeHub();
  UseAccount(ServiceKind::Facebook);
  {
    const ServiceHub::WorkScope work = hub->BeginWork();
    hub->RefreshAlbums();
    hub->AbortTransfer();
    const Outcome o = Call([&] { return hub->RefreshAlbums(), true; });
    EXPECT_FALSE(o.ok);
    EXPECT_NE(LowerCase(o.failure).find("abort"), std::string::npos) << o.failure;
    EXPECT_TRUE(hub->Aborted());
  }
  EXPECT_NO_THROW(hub->RefreshAlbums());
  EXPECT_FALSE(hub->Aborted());
}

}  // namespace
}  // namespace skylift
