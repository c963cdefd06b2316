// Google Photos end to end against the sandbox: the browser sign-in (followed with libcurl as a
// browser would), albums, uploads into an album and the library, tokens that expire or are
// revoked under way, partial failures, the rate limit, a dropped connection, the daily quota, and
// photos put into an album afterwards.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "Sandbox.h"
#include "TempDir.h"
#include "app/UrlOpener.h"
#include "services/photos/GoogleOAuth.h"
#include "services/photos/PhotosLibrary.h"
#include "services/photos/PhotosUploader.h"
#include "settings/ServiceConfig.h"

namespace skylift {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;
using State = PhotosUploadResult::State;

size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

struct Page {
  long status = 0;
  std::string location;
  std::string body;
};

Page Fetch(const std::string& url) {
  Page page;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &page.body);
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &page.status);
    char* to = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &to);
    if (to) page.location = to;
  }
  curl_easy_cleanup(curl);
  return page;
}

// The browser: opens Google's page and follows its redirect back to the loopback listener.
// `forgery`, when set, is sent to the listener first: the same return with another state.
class Browser : public UrlOpener {
 public:
  bool Open(const std::string& url) override {
    ++opened;
    visits.push_back(std::async(std::launch::async, [this, url] {
      Page google = Fetch(url);
      if (google.location.empty()) return google;
      if (forgery) {
        const size_t at = google.location.find("state=");
        forgedStatus = Fetch(google.location.substr(0, at) + "state=forged&code=4/0Aforged").status;
      }
      return Fetch(google.location);
    }));
    return true;
  }
  Page LastVisit() { return visits.back().get(); }

  int opened = 0;
  bool forgery = false;
  long forgedStatus = 0;
  std::vector<std::future<Page>> visits;
};

class PhotosRoad : public ::testing::Test {
 protected:
  PhotosRoad() : sb({"--approve-all"}), config(test::SandboxConfig(sb)) {
    retry.maxTries = 4;
    retry.firstDelay = std::chrono::milliseconds(10);
    retry.maxDelay = std::chrono::milliseconds(50);
    retry.maxTotalWait = std::chrono::seconds(30);
  }

  GoogleSignIn::Options SignInOptions() const {
    GoogleSignIn::Options o;
    o.client = {config.googleClientId, config.googleClientSecret, config.googleAuthHost,
                config.googleTokenHost};
    o.http = config.HttpOptions();
    o.retry = retry;
    o.browserTimeout = std::chrono::seconds(60);
    return o;
  }
  PhotosLibrary::Options LibraryOptions() const {
    PhotosLibrary::Options o;
    o.libraryHost = config.googleLibraryHost;
    o.http = config.HttpOptions();
    o.retry = retry;
    return o;
  }

  // A picture-like file of `size` bytes that every test can tell apart.
  std::string Picture(const std::string& name, size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<char>((i * 131 + name.size() * 7 + i / 251) & 0xff);
    return dir.write(name, bytes);
  }
  std::vector<PhotosUploadFile> Files(const std::vector<std::pair<std::string, size_t>>& names) {
    std::vector<PhotosUploadFile> files;
    for (const auto& [name, size] : names) files.push_back({Picture(name, size), name, name, {}});
    return files;
  }
  // Files that arrived in an album folder (or "library") of the sandbox's user.
  std::vector<std::string> Stored(const std::string& folder) const {
    std::vector<std::string> names;
    const fs::path p = fs::path(sb.dataDir()) / "photos" / "sandboxuser" / folder;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(p, ec))
      if (e.path().filename().string()[0] != '.') names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  size_t LogCount(const std::string& text) const {
    const std::string log = sb.Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  test::TempDir dir;
  Sandbox sb;
  ServiceConfig config;
  RetryPolicy retry;
  Browser browser;
};

TEST_F(PhotosRoad, SignInAlbumsAndUploadsIntoAnAlbumAndTheLibrary) {
  GoogleSignIn auth(SignInOptions());
  browser.forgery = true;
  std::string shown;
  const GoogleTokens tokens = auth.SignIn(browser, [&](const std::string& url) { shown = url; });
  EXPECT_EQ(browser.opened, 1);
  EXPECT_EQ(browser.LastVisit().status, 200);
  EXPECT_EQ(browser.forgedStatus, 404) << "a return with another state is not ours";
  EXPECT_EQ(shown.find(config.googleClientSecret), std::string::npos);
  EXPECT_EQ(tokens.email, "sandboxuser@gmail.com");
  EXPECT_FALSE(tokens.refreshToken.empty());
  EXPECT_GT(tokens.expiresAt, 0);

  PhotosLibrary library(LibraryOptions(), auth);
  EXPECT_TRUE(library.ListAlbums().empty()) << "the album made in Google Photos itself is not listed";
  const PhotosAlbum holidays = library.CreateAlbum("Holidays \xc3\xa9t\xc3\xa9");
  EXPECT_EQ(holidays.title, "Holidays \xc3\xa9t\xc3\xa9");
  // More albums than a page holds come back whole.
  PhotosLibrary::Options paged = LibraryOptions();
  paged.albumPageSize = 2;
  PhotosLibrary pagedLibrary(paged, auth);
  for (const char* t : {"B", "C", "D"}) pagedLibrary.CreateAlbum(t);
  std::vector<std::string> titles;
  for (const auto& a : pagedLibrary.ListAlbums()) titles.push_back(a.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Holidays \xc3\xa9t\xc3\xa9", "B", "C", "D"}));

  // Into the album: one small file goes raw, one larger one by the resumable protocol.
  PhotosLibrary::Options resumable = LibraryOptions();
  resumable.resumableFrom = 100 * 1024;
  PhotosLibrary big(resumable, auth);
  PhotosUploader intoAlbum(big, {2, kPhotosMaxBatch, holidays.id});
  const auto run = intoAlbum.Run(Files({{"beach.jpg", 30 * 1024}, {"sunset.png", 300 * 1024}}));
  EXPECT_EQ(run.created, 2);
  EXPECT_EQ(run.stopReason, "");
  EXPECT_EQ(LogCount("photos upload raw"), 1u);
  EXPECT_EQ(LogCount("photos upload finalized"), 1u);
  const auto inAlbum = Stored(holidays.id);
  ASSERT_EQ(inAlbum.size(), 2u);
  EXPECT_EQ(fs::file_size(fs::path(sb.dataDir()) / "photos/sandboxuser" / holidays.id / inAlbum[1]),
            300u * 1024)
      << inAlbum[1];

  // Into the library without an album.
  PhotosUploader intoLibrary(library, {3, kPhotosMaxBatch, ""});
  EXPECT_EQ(intoLibrary.Run(Files({{"cat.jpg", 1000}})).created, 1);
  EXPECT_EQ(Stored("library").size(), 1u);

  // The account keeps the tokens in its texts; a later start signs in from them alone.
  GoogleSignIn later(SignInOptions());
  later.SetTokens(*TokensFromAccountTexts(TokensToAccountTexts(auth.Tokens())));
  PhotosLibrary again(LibraryOptions(), later);
  EXPECT_EQ(again.ListAlbums().size(), 4u);
  EXPECT_EQ(browser.opened, 1);
}

TEST_F(PhotosRoad, RefusedOrNarrowedSignInsAreExplained) {
  GoogleSignIn auth(SignInOptions());
  sb.Control({{"service", "photos"}, {"deny", "1"}});
  try {
    auth.SignIn(browser);
    FAIL() << "a denied sign-in went through";
  } catch (const GoogleAuthError& e) {
    EXPECT_NE(std::string(e.what()).find("not allowed"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(auth.HasRefreshToken());

  // The user unticked "add to your library" on the consent screen.
  sb.Control({{"service", "photos"}, {"grant_scopes", std::string("openid email ") + kPhotosReadAppScope}});
  try {
    auth.SignIn(browser);
    FAIL() << "a sign-in without the upload scope went through";
  } catch (const MissingScopeError& e) {
    EXPECT_NE(std::string(e.what()).find("Add to your Google Photos library"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(auth.HasRefreshToken());
}

TEST_F(PhotosRoad, ExpiredTokenIsRefreshedRevokedOneNeedsASignIn) {
  GoogleSignIn auth(SignInOptions());
  int changes = 0;
  auth.OnTokensChanged = [&](const GoogleTokens&) { ++changes; };
  auth.SignIn(browser);
  const std::string first = auth.Tokens().accessToken;
  PhotosLibrary library(LibraryOptions(), auth);
  PhotosUploader uploader(library, {3, kPhotosMaxBatch, ""});

  // An hour passes under way: the Library API answers 401, the token is refreshed, no browser.
  sb.Control({{"service", "photos"}, {"expire", "1"}});
  const auto run = uploader.Run(Files({{"a.jpg", 2000}, {"b.jpg", 2000}, {"c.jpg", 2000}}));
  EXPECT_EQ(run.created, 3);
  EXPECT_EQ(browser.opened, 1);
  EXPECT_NE(auth.Tokens().accessToken, first);
  EXPECT_EQ(changes, 1) << "the workers refresh once between them";
  EXPECT_EQ(LogCount("photos token: refreshed"), 1u);

  // The user removed the app's access: nothing more goes, and the run says why.
  sb.Control({{"service", "photos"}, {"revoke", "sandboxuser@gmail.com"}});
  EXPECT_THROW(library.ListAlbums(), SignInNeededError);
  const auto stopped = uploader.Run(Files({{"d.jpg", 2000}, {"e.jpg", 2000}}));
  EXPECT_EQ(stopped.created, 0);
  EXPECT_EQ(stopped.notSent, 2);
  EXPECT_NE(stopped.stopReason.find("sign in again"), std::string::npos) << stopped.stopReason;
}

TEST_F(PhotosRoad, EachItemsStatusGoesBackToItsFile) {
  GoogleSignIn auth(SignInOptions());
  auth.SignIn(browser);
  PhotosLibrary library(LibraryOptions(), auth);
  sb.Control({{"service", "photos"}, {"reject_file", "b.jpg"}});
  PhotosUploader uploader(library, {3, 2, ""});  // two per batchCreate: the run needs two calls
  std::vector<size_t> order;
  uploader.OnFileDone = [&](size_t i, const PhotosUploadResult&) { order.push_back(i); };
  const auto run = uploader.Run(Files({{"a.jpg", 1000}, {"b.jpg", 1000}, {"c.jpg", 1000}, {"d.jxl", 1000}}));
  ASSERT_EQ(run.files.size(), 4u);
  EXPECT_EQ(run.files[0].state, State::Created);
  EXPECT_EQ(run.files[1].state, State::Failed);
  EXPECT_NE(run.files[1].message.find("sandbox refusal"), std::string::npos) << run.files[1].message;
  EXPECT_EQ(run.files[2].state, State::Created);
  EXPECT_EQ(run.files[3].state, State::Failed);
  EXPECT_NE(run.files[3].message.find(".jxl"), std::string::npos) << run.files[3].message;
  EXPECT_EQ(order.size(), 4u);
  EXPECT_EQ(LogCount("photos batchCreate"), 2u);
  EXPECT_EQ(LogCount("photos upload raw"), 3u) << "the refused type sends no byte";
  EXPECT_EQ(Stored("library").size(), 2u);
}

TEST_F(PhotosRoad, TooLargeFilesSendNoByte) {
  GoogleSignIn auth(SignInOptions());
  auth.SignIn(browser);
  PhotosLibrary library(LibraryOptions(), auth);
  const std::string huge = dir.file("huge.jpg");
  { std::ofstream(huge).put('x'); }
  fs::resize_file(huge, kPhotosMaxPhotoBytes + 1);  // sparse: nothing is written
  PhotosUploader uploader(library, {3, kPhotosMaxBatch, ""});
  const auto run = uploader.Run({{huge, "huge.jpg", "", {}}});
  EXPECT_EQ(run.files[0].state, State::Failed);
  EXPECT_NE(run.files[0].message.find("200 MB"), std::string::npos) << run.files[0].message;
  EXPECT_THROW(library.UploadBytes(huge, "huge.jpg"), PhotosFileError);
  EXPECT_EQ(LogCount("photos upload"), 0u);
}

TEST_F(PhotosRoad, RateLimitAndServerErrorsAreRetried) {
  GoogleSignIn auth(SignInOptions());
  auth.SignIn(browser);
  PhotosLibrary library(LibraryOptions(), auth);
  std::mutex m;
  std::vector<RetryNotice> notices;
  library.OnRetry = [&](const RetryNotice& n) {
    std::lock_guard lock(m);
    notices.push_back(n);
  };
  // Two 429s, the first asking for a second's pause; then a 503.
  sb.Control({{"service", "photos"}, {"busy", "1"}, {"retry_after", "1"}});
  EXPECT_FALSE(library.UploadBytes(Picture("a.jpg", 1000), "a.jpg").empty());
  sb.Control({{"service", "photos"}, {"busy", "1"}, {"retry_after", "-1"}});
  sb.Control(
      {{"service", "photos"},
       {"fail", "batchCreate"},
       {"mode", "raw"},
       {"status", "503"},
       {"type", "application/json"},
       {"body",
        R"({"error":{"code":503,"message":"The service is currently unavailable.","status":"UNAVAILABLE"}})"}});
  PhotosUploader uploader(library, {1, kPhotosMaxBatch, ""});
  EXPECT_EQ(uploader.Run(Files({{"b.jpg", 1000}})).created, 1);
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_GE(notices[0].delay, std::chrono::seconds(1)) << "Retry-After is honoured";
  EXPECT_LT(notices[1].delay, std::chrono::seconds(1)) << "without it the back-off's own wait";
  EXPECT_LT(notices[2].delay, std::chrono::seconds(1));
}

// Photos made before go into an album afterwards, 50 to a call, retried like any call; Google's
// refusal of an id or an album comes back with its message.
TEST_F(PhotosRoad, PhotosGoIntoAnAlbumAfterwardsFiftyToACall) {
  GoogleSignIn auth(SignInOptions());
  auth.SignIn(browser);
  PhotosLibrary library(LibraryOptions(), auth);
  int retries = 0;
  library.OnRetry = [&](const RetryNotice&) { ++retries; };
  std::vector<std::pair<std::string, size_t>> names;
  for (int i = 0; i < 51; ++i) names.emplace_back("p" + std::to_string(i) + ".jpg", 500);
  PhotosUploader uploader(library, {3, kPhotosMaxBatch, ""});
  const auto run = uploader.Run(Files(names));
  ASSERT_EQ(run.created, 51);
  std::vector<std::string> ids;
  for (const auto& f : run.files) ids.push_back(f.mediaItemId);
  const PhotosAlbum later = library.CreateAlbum("Later");

  sb.Control(
      {{"service", "photos"},
       {"fail", "albums.batchAddMediaItems"},
       {"mode", "raw"},
       {"status", "503"},
       {"type", "application/json"},
       {"body",
        R"({"error":{"code":503,"message":"The service is currently unavailable.","status":"UNAVAILABLE"}})"}});
  library.AddToAlbum(later.id, ids);
  EXPECT_EQ(retries, 1);
  EXPECT_EQ(LogCount("photos call albums.batchAddMediaItems"), 2u);
  EXPECT_EQ(LogCount("photos batchAddMediaItems 50 items, 50 new in " + later.id), 1u) << sb.Log();
  EXPECT_EQ(LogCount("photos batchAddMediaItems 1 items, 1 new in " + later.id), 1u) << sb.Log();
  EXPECT_EQ(Stored(later.id).size(), 51u);
  EXPECT_EQ(Stored("library").size(), 51u) << "still in the library too";

  const struct {
    const char* what;
    std::string album, id;
    const char* message;
  } refusals[] = {
      {"a photo Google does not know", later.id, "AF1QipNoSuchPhoto", "invalid media item id"},
      {"an album made in Google Photos", "AF1QipSandboxFamilyAlbum", ids[0], "No permission"},
  };
  for (const auto& c : refusals) {
    try {
      library.AddToAlbum(c.album, {c.id});
      ADD_FAILURE() << c.what << " was taken";
    } catch (const PhotosApiError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
  EXPECT_EQ(retries, 1) << "refusals are not tried again";
}

TEST_F(PhotosRoad, DroppedConnectionResumesWhereTheBytesEnded) {
  GoogleSignIn auth(SignInOptions());
  auth.SignIn(browser);
  PhotosLibrary::Options o = LibraryOptions();
  o.resumableFrom = 64 * 1024;
  PhotosLibrary library(o, auth);
  const size_t size = 1024 * 1024;
  const std::string path = Picture("big.jpg", size);
  sb.Control({{"service", "photos"}, {"drop", "1"}});
  PhotosUploader uploader(library, {1, kPhotosMaxBatch, ""});
  const auto run = uploader.Run({{path, "big.jpg", "big", {}}});
  ASSERT_EQ(run.created, 1) << run.files[0].message;
  // The first attempt broke off halfway; the second asked how far it came and sent the rest.
  EXPECT_EQ(LogCount("photos upload dropped midway after 524288 of 1048576 bytes"), 1u) << sb.Log();
  EXPECT_EQ(LogCount("photos upload query: 524288 of 1048576"), 1u) << sb.Log();
  EXPECT_EQ(LogCount("photos upload bytes at offset 524288: 524288 bytes"), 1u) << sb.Log();
  const auto stored = Stored("library");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(test::TempDir::read((fs::path(sb.dataDir()) / "photos/sandboxuser/library" / stored[0]).string()),
            test::TempDir::read(path));
}

TEST_F(PhotosRoad, DailyQuotaStopsTheRun) {
  GoogleSignIn auth(SignInOptions());
  auth.SignIn(browser);
  PhotosLibrary library(LibraryOptions(), auth);
  // Room for two byte uploads and nothing more.
  sb.Control({{"service", "photos"}, {"quota", "2"}});
  PhotosUploader uploader(library, {1, kPhotosMaxBatch, ""});
  const auto run = uploader.Run(Files({{"a.jpg", 1000}, {"b.jpg", 1000}, {"c.jpg", 1000}, {"d.jpg", 1000}}));
  EXPECT_EQ(run.created, 0);
  EXPECT_EQ(run.notSent, 4);
  EXPECT_NE(run.stopReason.find("midnight Pacific time"), std::string::npos) << run.stopReason;
  EXPECT_NE(run.files[0].message.find("sent, but not made"), std::string::npos) << run.files[0].message;
  EXPECT_NE(run.files[3].message.find("not sent"), std::string::npos) << run.files[3].message;
  EXPECT_EQ(LogCount("photos upload raw"), 2u) << "nothing more is tried after the quota";
}

}  // namespace
}  // namespace skylift
