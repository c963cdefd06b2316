#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <stdexcept>

#include "TempDir.h"
#include "accounts/AccountEditor.h"
#include "accounts/ServiceHub.h"
#include "net/HttpClient.h"
#include "services/ReplyCheck.h"
#include "services/flickr/FlickrClient.h"
#include "app/UrlOpener.h"
#include "queue/UploadRun.h"
#include "settings/TextCipher.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

using test::TempDir;

// A service that answers from a script; enough to drive the hub and the run without a network.
struct FakeSession : ServiceSession {
  explicit FakeSession(ServiceKind k) : kind(k) {}
  ServiceKind kind;
  bool sessionOk = true;
  bool throwOnCheck = false;
  bool loginOk = true;
  bool throwOnLogin = false;
  std::exception_ptr loginError;  // raised by Login when set
  bool refuseOnCheck = false;     // a failed check says why, as a refused token does
  FailureCause refusal = FailureCause::SignInRefused;
  bool throwOnAlbums = false;
  std::vector<std::string> albums{"Holidays=111", "Family=222"};
  std::deque<bool> uploadResults;  // empty: success
  std::vector<std::string> sent;   // "fileName->albumId"
  std::string lastCredentials;
  std::function<void()> duringUpload;
  ServiceKind Kind() const override { return kind; }
  void SetCredentials(const Account& rec) override { lastCredentials = rec.sessionId + "/" + rec.sessionKey; }
  bool CheckSession() override {
    if (throwOnCheck) throw HttpTransportError(HttpTransportError::Kind::Connect, "no connection");
    if (!sessionOk && refuseOnCheck && OnError) OnError("98", "Invalid auth token");
    return sessionOk;
  }
  bool Login() override {
    if (OnAuthWait) OnAuthWait();
    if (throwOnLogin) throw std::runtime_error("Couldn't connect to server");
    if (loginError) std::rethrow_exception(loginError);
    if (!loginOk && OnError) OnError("98", "Login failed / Invalid auth token");
    return loginOk;
  }
  void CollectSession(Account& rec) override {
    rec.userName = "fresh user";
    rec.sessionId = "fresh token";
    rec.sessionKey = "fresh frob";
    rec.albums = albums;
  }
  std::vector<std::string> LoadAlbums() override {
    if (throwOnAlbums) throw UnreadableReplyError("The reply to the album list could not be read");
    return albums;
  }
  UploadReceipt Upload(const UploadRequest& r) override {
    const std::string& path = r.path;
    const std::string& fileName = r.fileName;
    const std::string& albumId = r.albumId;
    if (OnProgress) OnProgress(50);
    if (duringUpload) duringUpload();
    sent.push_back(fileName + "->" + albumId);
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    bool ok = true;
    if (!uploadResults.empty()) {
      ok = uploadResults.front();
      uploadResults.pop_front();
    }
    if (!ok && OnError) OnError("", "Error loading photos");
    return ok ? StoredAs("photo-" + std::to_string(sent.size())) : UploadReceipt{};
  }
  void AbortTransfer() override {}
  void ClearAbort() override {}
  std::string AlbumLink() override { return "http://127.0.0.1:1/lh/album"; }
  FailureCause RefusalCause() const override { return refusal; }
};

struct Prompts : HubPrompts {
  bool onTop = false;
  bool opensBrowser = true;
  bool OpensBrowser() const override { return opensBrowser; }
  std::vector<std::string> prompts;
  std::vector<bool> onTopDuringPrompt;
  void BrowserPrompt(const std::string& text) override {
    prompts.push_back(text);
    onTopDuringPrompt.push_back(onTop);
  }
  bool StayOnTop() const override { return onTop; }
  void SetStayOnTop(bool on) override { onTop = on; }
};

struct RecordingView : UploadView {
  std::vector<std::string> panel0, panel2, errors;
  std::vector<uint64_t> marked;
  std::string album = "<unset>";
  std::function<void(size_t)> onItemStarted;
  void ShowStatus(StatusPanel panel, const std::string& text) override {
    (panel == StatusPanel::State ? panel0 : panel2).push_back(text);
  }
  void ItemStarted(size_t i, const QueueItem&) override {
    if (onItemStarted) onItemStarted(i);
  }
  void ItemMarked(uint64_t id) override { marked.push_back(id); }
  void ShowError(const std::string& text) override { errors.push_back(text); }
  void AlbumSelected(const std::string& name) override { album = name; }
};

struct RecordingOpener : UrlOpener {
  std::vector<std::string> opened;
  bool Open(const std::string& url) override {
    opened.push_back(url);
    return true;
  }
};

struct NoQuestions : QueueQuestions {
  ConflictReply AskConflict(const std::string&, const std::string&, const std::string&) override {
    return {ConflictAnswer::SaveBoth, false};
  }
};

class HubFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProcessCipher("hub test phrase", 1000);
    tmp_ = std::make_unique<TempDir>();
    oldTmp_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", tmp_->file("scratch").c_str(), 1);
    std::filesystem::create_directories(tmp_->file("scratch"));
  }
  void TearDown() override {
    if (oldTmp_.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", oldTmp_.c_str(), 1);
  }

  ServiceHub& MakeHub(ServiceKind current = ServiceKind::Flickr) {
    ServiceHub::Sessions s;
    auto f = std::make_unique<FakeSession>(ServiceKind::Flickr);
    auto p = std::make_unique<FakeSession>(ServiceKind::Picasa);
    auto b = std::make_unique<FakeSession>(ServiceKind::Facebook);
    flickr_ = f.get();
    picasa_ = p.get();
    facebook_ = b.get();
    s.flickr = std::move(f);
    s.picasa = std::move(p);
    s.facebook = std::move(b);
    hub_ = std::make_unique<ServiceHub>(std::move(s), prompts_, tmp_->file("data/skylift.dat"));
    Account rec;
    rec.service = current;
    rec.name = "Mine";
    rec.sessionId = "old token";
    rec.sessionKey = "old frob";
    rec.albums = {"Holidays=111", "Family=222"};
    hub_->Accounts().Add(rec);
    return *hub_;
  }
  FakeSession& Current(ServiceKind k) {
    return k == ServiceKind::Flickr ? *flickr_ : k == ServiceKind::Picasa ? *picasa_ : *facebook_;
  }

  // Queue of files at original size: JPEGs go unchanged, "bad.png" cannot be prepared.
  FileQueue MakeQueue(const std::vector<std::string>& names) {
    FileQueue q([](const std::string&) { return true; });
    NoQuestions ask;
    for (const auto& n : names)
      q.AddFile(tmp_->write("photos/" + n, n == "bad.png" ? "" : "jpeg bytes"), 2048, ask);
    return q;
  }
  // No file below the temp folder (converted copies have a folder of their own there).
  bool ScratchEmpty() const {
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp_->file("scratch")))
      if (!e.is_directory()) return false;
    return true;
  }

  std::unique_ptr<TempDir> tmp_;
  std::string oldTmp_;
  Prompts prompts_;
  std::unique_ptr<ServiceHub> hub_;
  FakeSession *flickr_ = nullptr, *picasa_ = nullptr, *facebook_ = nullptr;
};

TEST(HubText, ErrorLogLinesAndBrowserPrompt) {
  EXPECT_EQ(ErrorLogLine(ServiceKind::Flickr, "98", "Invalid auth token"),
            "(Flickr, 98 , Invalid auth token)");
  EXPECT_EQ(ErrorLogLine(ServiceKind::Facebook, "", "Error loading photos"),
            "(FaceBook, Error loading photos)");
  EXPECT_EQ(ErrorLogLine(ServiceKind::Picasa, "1", "x"), "(Picasa, 1 , x)");
  EXPECT_EQ(BrowserPromptText("Authorise in the browser. \"*\" Then press OK. \"*\" Thanks"),
            "Authorise in the browser.\r\nThen press OK.\r\nThanks");
  EXPECT_EQ(BrowserPromptText("no marker \"*\"here"), "no marker \"*\"here");
  EXPECT_EQ(JoinLog({"a", "b"}), "a\r\nb");
}

TEST_F(HubFixture, LoginLiftsStayOnTopAndRestoresItEvenWhenTheLoginThrows) {
  auto& hub = MakeHub();
  for (bool throws : {false, true}) {
    prompts_.onTop = true;
    prompts_.onTopDuringPrompt.clear();
    flickr_->throwOnLogin = throws;
    Account rec;
    hub.GetCurrentAccount(rec);
    EXPECT_EQ(hub.LoginAccount(rec), !throws);
    EXPECT_TRUE(prompts_.onTop);
    ASSERT_EQ(prompts_.onTopDuringPrompt.size(), 1u);
    EXPECT_FALSE(prompts_.onTopDuringPrompt[0]);
  }
  // The failure nobody reported still reaches the log.
  ASSERT_EQ(hub.ErrorLog().size(), 1u);
  EXPECT_EQ(hub.ErrorLog()[0], "(Flickr, Couldn't connect to server)");
}

// The first line of a failed log-in names what happened; only a connection that failed is
// blamed on the connection.
TEST_F(HubFixture, AFailedLogInSaysWhatItCameDownTo) {
  auto& hub = MakeHub();
  struct Case {
    const char* name;
    std::exception_ptr error;  // none: the service said no
    FailureCause refusal;
    const char* headline;
  } cases[] = {
      {"no connection",
       std::make_exception_ptr(HttpTransportError(HttpTransportError::Kind::Connect, "refused")),
       FailureCause::SignInRefused, "ALS_MESSAGE_00"},
      {"wrong consumer secret",
       std::make_exception_ptr(HttpStatusError(401, "HTTP/1.1 401", "oauth_problem=x")),
       FailureCause::SignInRefused, "ALS_SIGN_IN_REFUSED"},
      {"HTTP 500", std::make_exception_ptr(HttpStatusError(500, "HTTP/1.1 500", "")),
       FailureCause::SignInRefused, "ALS_SERVICE_FAILED"},
      {"unreadable albums", std::make_exception_ptr(UnreadableReplyError("The reply could not be read")),
       FailureCause::SignInRefused, "ALS_REPLY_UNREADABLE"},
      {"token refused", std::make_exception_ptr(FlickrError("98", "Invalid auth token")),
       FailureCause::SignInRefused, "ALS_SIGN_IN_REFUSED"},
      {"service error", std::make_exception_ptr(FlickrError("105", "Service currently unavailable")),
       FailureCause::SignInRefused, "ALS_SERVICE_FAILED"},
      {"wrong code", nullptr, FailureCause::SignInRefused, "ALS_SIGN_IN_REFUSED"},
      {"wrong password", nullptr, FailureCause::WrongPassword, "ALS_WRONG_PASSWORD"},
  };
  for (const auto& c : cases) {
    flickr_->loginError = c.error;
    flickr_->loginOk = false;
    flickr_->refusal = c.refusal;
    AccountForm form = StartAccountForm(hub, false, false);
    const LogInOutcome out = LogInWithForm(hub, form);
    EXPECT_FALSE(out.ok) << c.name;
    EXPECT_EQ(out.message.substr(0, out.message.find("\r\n")), c.headline) << c.name << ": " << out.message;
    EXPECT_NE(out.message.find("\r\n(Flickr"), std::string::npos) << c.name << ": " << out.message;
  }
}

// A refused token is why a fresh sign-in follows: when that sign-in works, the refusal is no
// error of the run; when it fails too, both lines stand, the refusal first.
TEST_F(HubFixture, ARefusedTokenLeavesNoLineAfterAFreshSignInThatWorks) {
  auto& hub = MakeHub();
  Account rec;
  hub.GetCurrentAccount(rec);
  flickr_->sessionOk = false;
  flickr_->refuseOnCheck = true;
  EXPECT_FALSE(hub.CheckAccountSession(rec));
  EXPECT_TRUE(hub.LoginAccount(rec));
  EXPECT_TRUE(hub.ErrorLog().empty()) << hub.ErrorLog().front();

  flickr_->loginOk = false;
  EXPECT_FALSE(hub.CheckAccountSession(rec));
  EXPECT_FALSE(hub.LoginAccount(rec));
  EXPECT_EQ(hub.ErrorLog(), (std::vector<std::string>{"(Flickr, 98 , Invalid auth token)",
                                                      "(Flickr, 98 , Login failed / Invalid auth token)"}));
}

// Where addresses are only shown (skylift-cli --no-browser), the prompt does not say that a
// browser opens.
TEST_F(HubFixture, TheBrowserPromptFitsWhetherABrowserOpens) {
  auto& hub = MakeHub();
  Account rec;
  hub.GetCurrentAccount(rec);
  for (bool opens : {true, false}) {
    prompts_.prompts.clear();
    prompts_.opensBrowser = opens;
    ASSERT_TRUE(hub.LoginAccount(rec));
    ASSERT_EQ(prompts_.prompts.size(), 1u);
    EXPECT_EQ(prompts_.prompts[0], opens ? "ALS_AUTH_WITH_BROWSER" : "ALS_AUTH_IN_BROWSER_BY_HAND");
  }
}

TEST_F(HubFixture, UploadToServiceFindsTheAlbumWithoutRegardToCase) {
  auto& hub = MakeHub();
  const auto file = tmp_->write("x.jpg", "x");
  struct Case {
    const char* selector;
    const char* sentTo;
  } cases[] = {
      {"holidays", "x.jpg->111"}, {"FAMILY", "x.jpg->222"}, {"ALS_DEFAULT", "x.jpg->"}, {"", "x.jpg->"}};
  for (const auto& c : cases) {
    flickr_->sent.clear();
    EXPECT_TRUE(hub.UploadToService(FileToSend(file, "x.jpg"), ServiceKind::Flickr, c.selector).stored);
    ASSERT_EQ(flickr_->sent.size(), 1u);
    EXPECT_EQ(flickr_->sent[0], c.sentTo) << c.selector;
  }
  hub.Accounts().SetCurrentIndex(-1);
  EXPECT_FALSE(hub.UploadToService(FileToSend(file, "x.jpg"), ServiceKind::Flickr, "Holidays").stored);
}

TEST_F(HubFixture, CollectSessionTouchesOnlyTheServicesFields) {
  auto& hub = MakeHub();
  Account rec;
  rec.email = "kept@example.org";
  rec.password = "kept";
  rec.name = "keep me";
  hub.CollectSession(ServiceKind::Flickr, rec);
  EXPECT_EQ(rec.service, ServiceKind::Flickr);
  EXPECT_EQ(rec.sessionId, "fresh token");
  EXPECT_EQ(rec.email, "kept@example.org");
  EXPECT_EQ(rec.name, "keep me");
}

TEST_F(HubFixture, RunWithEveryItemMarkedLogsInAndSummarisesZero) {
  auto& hub = MakeHub();
  auto q = MakeQueue({"a.jpg", "b.jpg"});
  q.SetUploaded(0, true);
  q.SetUploaded(1, true);
  RecordingView view;
  UploadRun run(q, hub, view);
  auto out = RunUploadButton(run, hub, view, {0, "Holidays"}, nullptr);
  EXPECT_EQ(out.result.uploaded, 0);
  EXPECT_EQ(out.result.failed, 0);
  EXPECT_TRUE(flickr_->sent.empty());
  EXPECT_EQ(view.album, "Holidays");
  EXPECT_FALSE(out.summary.empty());
}

TEST_F(HubFixture, LoginFailuresEndTheRunBeforeItsLoop) {
  struct Case {
    bool throwOnCheck;
    bool loginOk;
    size_t errors;
  } cases[] = {{true, true, 1}, {false, false, 0}};
  for (const auto& c : cases) {
    auto& hub = MakeHub();
    flickr_->throwOnCheck = c.throwOnCheck;
    flickr_->sessionOk = false;
    flickr_->loginOk = c.loginOk;
    auto q = MakeQueue({"a.jpg"});
    RecordingView view;
    UploadRun run(q, hub, view);
    auto out = RunUploadButton(run, hub, view, {0, ""}, nullptr);
    EXPECT_EQ(out.result.uploaded, -1);
    EXPECT_TRUE(out.summary.empty());
    EXPECT_EQ(view.errors.size(), c.errors);
    EXPECT_EQ(view.panel2.back(), "ALS_AUTH_FAIL");
    EXPECT_TRUE(flickr_->sent.empty());
  }
}

// The error message of a check or album list that fails carries the service and the reason; a
// list that could not be had leaves the account's albums as they were, and no file goes to the
// default album in place of the chosen one.
TEST_F(HubFixture, AFailedCheckOrAlbumListEndsTheRunWithItsReason) {
  struct Case {
    const char* name;
    bool throwOnCheck, throwOnAlbums;
    std::string error;
  } cases[] = {
      {"session check", true, false, "ALS_MESSAGE_00\nFlickr: no connection"},
      // The connection was fine: the first line says what was wrong.
      {"album list", false, true,
       "ALS_REPLY_UNREADABLE\nFlickr: The reply to the album list could not be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& hub = MakeHub();
    flickr_->throwOnCheck = c.throwOnCheck;
    flickr_->throwOnAlbums = c.throwOnAlbums;
    flickr_->albums = {"Other=333"};
    auto q = MakeQueue({"a.jpg"});
    RecordingView view;
    UploadRun run(q, hub, view);
    auto out = RunUploadButton(run, hub, view, {0, "Holidays"}, nullptr);
    EXPECT_EQ(out.result.uploaded, -1);
    EXPECT_TRUE(out.summary.empty());
    EXPECT_EQ(view.errors, std::vector<std::string>{c.error});
    EXPECT_EQ(view.album, "<unset>");
    EXPECT_TRUE(flickr_->sent.empty());
    Account rec;
    hub.GetCurrentAccount(rec);
    EXPECT_EQ(rec.albums, (std::vector<std::string>{"Holidays=111", "Family=222"}));
  }
}

TEST_F(HubFixture, ABrowserLoginDuringTheRunKeepsTheAccountsNameAndStoresFreshCredentials) {
  auto& hub = MakeHub(ServiceKind::Facebook);
  facebook_->sessionOk = false;
  auto q = MakeQueue({"a.jpg"});
  RecordingView view;
  UploadRun run(q, hub, view);
  auto out = RunUploadButton(run, hub, view, {0, "Family"}, nullptr);
  EXPECT_EQ(out.result.uploaded, 1);
  Account rec;
  hub.GetCurrentAccount(rec);
  EXPECT_EQ(rec.name, "Mine");
  EXPECT_EQ(rec.sessionId, "fresh token");
  EXPECT_EQ(prompts_.prompts.size(), 1u);
  EXPECT_EQ(facebook_->sent, (std::vector<std::string>{"a.jpg->222"}));
}

TEST_F(HubFixture, FailedFilesAreCountedAndTheRunGoesOn) {
  auto& hub = MakeHub();
  flickr_->uploadResults = {true, false, true};
  auto q = MakeQueue({"a.jpg", "bad.png", "b.jpg", "c.jpg"});
  RecordingView view;
  UploadRun run(q, hub, view);
  auto out = RunUploadButton(run, hub, view, {0, "Gone album"}, nullptr);
  EXPECT_EQ(out.result.uploaded, 2);
  EXPECT_EQ(out.result.failed, 2);
  EXPECT_EQ(view.album, "");  // the album chosen before no longer exists: the default
  EXPECT_EQ(flickr_->sent, (std::vector<std::string>{"a.jpg->", "b.jpg->", "c.jpg->"}));
  EXPECT_EQ(view.marked, (std::vector<uint64_t>{q.Item(0).id, q.Item(3).id}));
  const std::vector<std::string> expected{"",
                                          "ALS_AUTH_SUCC",
                                          "ALS_SUCC_UPLOAD_FILE",
                                          "ALS_CONVERT_ERR bad.png",
                                          "ALS_UPLOAD_ERR b.jpg",
                                          "ALS_SUCC_UPLOAD_FILE",
                                          out.summary};
  EXPECT_EQ(view.panel2, expected);
  EXPECT_TRUE(out.hasLog);
  // Why a file could not be prepared is read behind the summary, like the services' errors.
  // Each line names the file it is about.
  EXPECT_EQ(hub.ErrorLog(), (std::vector<std::string>{"ALS_CONVERT_ERR bad.png: empty file",
                                                      "b.jpg: (Flickr, Error loading photos)"}));
  EXPECT_TRUE(ScratchEmpty());
}

TEST_F(HubFixture, AbortFinishesTheFileUnderWayAndSendsNoMore) {
  auto& hub = MakeHub();
  auto q = MakeQueue({"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"});
  RecordingView view;
  UploadRun run(q, hub, view);
  flickr_->duringUpload = [&] {
    if (flickr_->sent.size() == 2) run.Abort();  // while the third is on the wire
  };
  auto out = RunUploadButton(run, hub, view, {0, ""}, nullptr);
  EXPECT_EQ(out.result.uploaded, 3);
  EXPECT_EQ(flickr_->sent.size(), 3u);
  EXPECT_EQ(view.marked.size(), 3u);
  EXPECT_TRUE(ScratchEmpty());
}

TEST_F(HubFixture, TheRunSendsWhatWasQueuedWhenItStarted) {
  auto& hub = MakeHub();
  auto q = MakeQueue({"a.jpg", "b.jpg"});
  RecordingView view;
  UploadRun run(q, hub, view);
  NoQuestions ask;
  view.onItemStarted = [&](size_t) { q.AddFile(tmp_->write("late.jpg", "x"), 2048, ask); };
  auto out = RunUploadButton(run, hub, view, {0, ""}, nullptr);
  EXPECT_EQ(out.result.uploaded, 2);
  EXPECT_EQ(flickr_->sent, (std::vector<std::string>{"a.jpg->", "b.jpg->"}));
}

// Gives up at once, or types the password the fake service takes.
struct ScriptedReLogin : PasswordReLogin {
  bool ok = false;
  int calls = 0;
  std::optional<AccountForm> Ask(const AccountForm& form, const ConfirmOutcome* failure) override {
    ++calls;
    if (!ok || failure) return std::nullopt;
    return form;
  }
};

// The album page shows the photo the run uploaded last: a run that uploaded none opens no page
// (it would name no user and no photo).
TEST_F(HubFixture, PicasaLogsInAgainThroughThePasswordRoadAndOpensTheAlbumPageAfterAnUpload) {
  auto& hub = MakeHub(ServiceKind::Picasa);
  picasa_->sessionOk = false;
  picasa_->uploadResults = {false};
  auto q = MakeQueue({"a.jpg"});
  RecordingView view;
  ScriptedReLogin relogin;
  RecordingOpener opener;
  {
    UploadRun run(q, hub, view, &relogin);
    auto out = RunUploadButton(run, hub, view, {0, ""}, &opener);
    EXPECT_EQ(out.result.uploaded, -1);
    EXPECT_TRUE(opener.opened.empty());
  }
  relogin.ok = true;
  {
    UploadRun run(q, hub, view, &relogin);
    auto out = RunUploadButton(run, hub, view, {0, ""}, &opener);
    EXPECT_EQ(relogin.calls, 2);
    EXPECT_EQ(out.result.failed, 1);
    EXPECT_TRUE(opener.opened.empty());
  }
  UploadRun run(q, hub, view, &relogin);
  auto out = RunUploadButton(run, hub, view, {0, ""}, &opener);
  EXPECT_EQ(out.result.uploaded, 1);
  EXPECT_EQ(opener.opened, (std::vector<std::string>{"http://127.0.0.1:1/lh/album"}));
}

TEST_F(HubFixture, PasswordAskedAgainAfterAWrongOneUntilItWorks) {
  auto& hub = MakeHub(ServiceKind::Picasa);
  picasa_->loginOk = false;
  struct Typing : PasswordReLogin {
    FakeSession* service;
    std::vector<std::string> failures;
    bool accepted = false;
    std::optional<AccountForm> Ask(const AccountForm& form, const ConfirmOutcome* failure) override {
      AccountForm typed = form;
      if (failure) {
        failures.push_back(failure->message);
        service->loginOk = true;  // the user typed the right one this time
        typed.password = "right";
      } else {
        typed.password = "wrong";
      }
      return typed;
    }
    void Accepted() override { accepted = true; }
  } typing;
  typing.service = picasa_;
  ASSERT_TRUE(ReLogInWithPassword(hub, typing));
  ASSERT_EQ(typing.failures.size(), 1u);
  EXPECT_NE(typing.failures[0].find("Login failed"), std::string::npos) << typing.failures[0];
  EXPECT_TRUE(typing.accepted);
  Account cur;
  hub.GetCurrentAccount(cur);
  EXPECT_EQ(cur.sessionId, "fresh token");
  EXPECT_EQ(hub.Accounts().Count(), 1);  // edited in place, not added
}

TEST_F(HubFixture, AccountsSurviveTheHub) {
  MakeHub();
  hub_.reset();  // writes the account file
  Prompts prompts;
  ServiceHub again(ServiceHub::Sessions{}, prompts, tmp_->file("data/skylift.dat"));
  EXPECT_EQ(again.LoadResult().status, AccountFileLoad::Status::Ok);
  ASSERT_EQ(again.Accounts().Count(), 1);
  EXPECT_EQ(again.Accounts().At(0).sessionId, "old token");
}

// A hub that starts while another process holds the account file's lock says so and has no
// accounts yet; once the holder is gone, loading again gives them.
TEST_F(HubFixture, AHubThatFoundTheAccountFileBusyLoadsItAgainLater) {
  MakeHub();
  hub_.reset();  // writes the account file
  const std::string file = tmp_->file("data/skylift.dat");
  const int holder = open((file + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  const LockWait saved = AccountList::DefaultLockWait();
  LockWait quick;
  quick.timeout = std::chrono::milliseconds(200);
  quick.noticeAfter = std::chrono::milliseconds(10);
  int notices = 0;
  quick.onWaiting = [&] { ++notices; };
  AccountList::SetDefaultLockWait(quick);
  Prompts prompts;
  ServiceHub hub(ServiceHub::Sessions{}, prompts, file);
  EXPECT_EQ(hub.LoadResult().status, AccountFileLoad::Status::Busy);
  EXPECT_EQ(hub.Accounts().Count(), 0);
  EXPECT_EQ(notices, 1);
  close(holder);
  EXPECT_EQ(hub.ReloadAccounts().status, AccountFileLoad::Status::Ok);
  AccountList::SetDefaultLockWait(saved);
  ASSERT_EQ(hub.Accounts().Count(), 1);
  EXPECT_EQ(hub.Accounts().At(0).sessionId, "old token");
}

}  // namespace
}  // namespace skylift

#include "accounts/AccountEditor.h"

namespace skylift {
namespace {

TEST_F(HubFixture, DeletingPicksTheNeighbour) {
  struct Case {
    int count;
    int remove;
    int currentAfter;  // index in the list after deletion, -1 for none
    const char* currentName;
  } cases[] = {{3, 0, 0, "A2"}, {3, 2, 1, "A2"}, {3, 1, 0, "A1"}, {1, 0, -1, ""}};
  for (const auto& c : cases) {
    AccountList list(tmp_->file("unused.dat"));
    for (int i = 1; i <= c.count; ++i) {
      Account rec;
      rec.name = "A" + std::to_string(i);
      list.Add(rec);
    }
    DeleteAccount(list, c.remove);
    EXPECT_EQ(list.HasCurrent(), c.currentAfter >= 0);
    if (c.currentAfter >= 0) {
      EXPECT_EQ(list.At(list.CurrentIndex()).name, c.currentName);
    }
    EXPECT_EQ(AccountSelectorEntries(list).back(), "ALS_CREATE_NEW_ACCNT");
    EXPECT_EQ(AccountSelectorEntries(list).size(), static_cast<size_t>(c.count));
  }
}

TEST_F(HubFixture, ConfirmingTheAccountForm) {
  auto& hub = MakeHub();  // holds "Mine" (Flickr), current
  Account other;
  other.name = "Other";
  hub.Accounts().Add(other);
  hub.Accounts().SetCurrentIndex(0);

  AccountForm fresh = StartAccountForm(hub, false, true);
  EXPECT_EQ(fresh.name, "Account #1");

  // A name another account bears is refused, in both modes; an edit may keep its own name.
  AccountForm form = fresh;
  form.name = "Other";
  EXPECT_EQ(ConfirmAccount(hub, form).kind, ConfirmOutcome::Kind::NameRefused);
  form = StartAccountForm(hub, true, true);
  EXPECT_EQ(form.name, "Mine");
  form.name = "Other";
  EXPECT_EQ(ConfirmAccount(hub, form).kind, ConfirmOutcome::Kind::NameRefused);
  form.name = "Mine";
  EXPECT_EQ(ConfirmAccount(hub, form).kind, ConfirmOutcome::Kind::Accepted);
  Account cur;
  hub.GetCurrentAccount(cur);
  EXPECT_EQ(cur.sessionId, "fresh token");  // the browser road ran again

  // A failed log-in keeps the list and tells why.
  flickr_->loginOk = false;
  AccountForm add = StartAccountForm(hub, false, false);
  add.email = "not kept for Flickr";
  auto out = ConfirmAccount(hub, add);
  EXPECT_EQ(out.kind, ConfirmOutcome::Kind::LogInFailed);
  EXPECT_EQ(out.message, "ALS_SIGN_IN_REFUSED\r\n(Flickr, 98 , Login failed / Invalid auth token)");
  EXPECT_EQ(hub.Accounts().Count(), 2);

  flickr_->loginOk = true;
  out = ConfirmAccount(hub, add);
  EXPECT_EQ(out.kind, ConfirmOutcome::Kind::Accepted);
  ASSERT_EQ(hub.Accounts().Count(), 3);
  hub.GetCurrentAccount(cur);
  EXPECT_EQ(cur.name, "Account #1");
  EXPECT_EQ(cur.email, "");
  EXPECT_FALSE(cur.keepInfo);
}

}  // namespace
}  // namespace skylift

namespace skylift {
namespace {

TEST_F(HubFixture, AnAlbumNameHoldingAnEqualsSignFindsItsId) {
  auto& hub = MakeHub();
  hub.Accounts().SetAlbums({"A=B=123", "Plain=7"});
  EXPECT_EQ(hub.AlbumIdOf("a=b"), "123");
  EXPECT_EQ(hub.AlbumIdOf("Plain"), "7");
  EXPECT_EQ(hub.AlbumIdOf("A"), "");
  hub.Accounts().SetDefaultAlbum("A=B");
  EXPECT_EQ(hub.Accounts().DefaultAlbumName(), "A=B");
}

}  // namespace
}  // namespace skylift
