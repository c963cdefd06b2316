#include "accounts/ServiceSessions.h"

#include <algorithm>
#include <set>

#include "accounts/ImmichSession.h"
#include "accounts/PhotosSession.h"
#include "net/HttpClient.h"
#include "net/Retry.h"
#include "services/facebook/FacebookClient.h"
#include "services/flickr/FlickrClient.h"
#include "services/picasa/GoogleClient.h"
#include "services/picasa/PicasaClient.h"
#include "settings/PassPhrase.h"
#include "settings/ServiceConfig.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

std::string Secret(const std::string& value) {
  std::string plain;
  return RevealSecret(value, plain) ? plain : std::string();
}

// The title a service shows: the one given, else the file's name.
const std::string& TitleOf(const UploadRequest& r) {
  return r.fields.title.empty() ? r.fileName : r.fields.title;
}

// Flickr's "1"/"0" for a privacy flag; empty (not sent) when unset.
std::string Flag(const std::optional<bool>& v) { return v ? (*v ? "1" : "0") : std::string(); }

std::string Number(const std::optional<int>& v) { return v ? std::to_string(*v) : std::string(); }

// Flickr's hidden: 1 shown in public searches, 2 hidden from them.
FlickrUploadExtras FlickrExtras(const PhotoFields& f) {
  return {Number(f.safetyLevel), Number(f.contentType), f.hidden ? (*f.hidden ? "2" : "1") : std::string()};
}

// Picasa's entry title is the photo's file name; its summary is the caption the album shows, so
// a title of the photo's own goes there when it has no description (one made from the file's
// name says nothing the entry's title does not).
std::string PicasaSummary(const UploadRequest& r) {
  if (!r.fields.description.empty()) return r.fields.description;
  const std::string& t = r.fields.title;
  const size_t dot = r.fileName.find_last_of('.');
  const bool fromName = t == r.fileName || (dot != std::string::npos && t == r.fileName.substr(0, dot));
  return fromName ? std::string() : t;
}

// Flickr's tag list: separated by spaces, a tag that holds one in double quotes (a quote inside a
// tag cannot be sent and is dropped).
std::string FlickrTags(const std::vector<std::string>& tags) {
  std::string out;
  for (const std::string& tag : tags) {
    std::string t;
    for (const char c : tag)
      if (c != '"') t += c;
    t = Trim(t);
    if (t.empty()) continue;
    if (!out.empty()) out += ' ';
    out += t.find(' ') != std::string::npos ? '"' + t + '"' : t;
  }
  return out;
}

// Flickr's error codes the sessions act on.
constexpr const char* kFlickrUnavailable = "105";  // "Service currently unavailable"
constexpr const char* kFlickrAlreadyInSet = "3";   // photosets.addPhoto: "Photo already in set"

// Relays a client's events to the hub and offers its HTTP client's abort.
template <class Client>
class ClientSession : public ServiceSession {
 public:
  void AbortTransfer() override { c_->Http().Abort(); }
  void ClearAbort() override { c_->Http().ClearAbort(); }

 protected:
  explicit ClientSession(std::unique_ptr<Client> client) : c_(std::move(client)) {
    c_->OnError = [this](const std::string& code, const std::string& msg) {
      if (OnError) OnError(code, msg);
    };
    c_->OnProgress = [this](int p) {
      if (OnProgress) OnProgress(p);
    };
    if constexpr (requires(Client & c) { c.OnAuthWait; }) {
      c_->OnAuthWait = [this](Client&) {
        if (OnAuthWait) OnAuthWait();
      };
    }
    c_->UseSystemProxy();
  }
  std::unique_ptr<Client> c_;
};

class FlickrSession : public ClientSession<FlickrClient> {
 public:
  explicit FlickrSession(std::unique_ptr<FlickrClient> client) : ClientSession(std::move(client)) {
    c_->OnAskVerifier = [this](FlickrClient&) { return OnAskCode ? OnAskCode() : std::string(); };
  }
  ServiceKind Kind() const override { return ServiceKind::Flickr; }
  bool TakeCredentialsChanged() override { return c_->TakeSessionMoved(); }
  void SetCredentials(const Account& rec) override { c_->SetToken(rec.sessionId, rec.sessionKey); }
  bool CheckSession() override { return c_->CheckToken(); }
  bool Login() override { return c_->Authenticate(); }
  void CollectSession(Account& rec) override {
    rec.userName = c_->UserName();
    rec.sessionId = c_->Token();
    rec.sessionKey = c_->SessionKey();
    rec.albums = c_->Photosets();
  }
  std::vector<std::string> LoadAlbums() override {
    c_->LoadPhotosets();
    return c_->Photosets();
  }
  UploadReceipt Upload(const UploadRequest& r) override {
    c_->SetPhotosetId(r.albumId);
    std::unique_ptr<FlickrPhoto> photo;
    try {
      photo = c_->UploadFile(r.path, TitleOf(r), r.fields.description, FlickrTags(r.fields.tags),
                             Flag(r.fields.isPublic), Flag(r.fields.isFriend), Flag(r.fields.isFamily),
                             FlickrExtras(r.fields));
    } catch (const FlickrError& e) {
      if (!r.albumId.empty() && !c_->StoredPhotoId().empty())
        throw NotAddedToAlbumError(e.what(), c_->StoredPhotoId());
      // "Service currently unavailable": nothing was stored, and it passes.
      if (e.code() == kFlickrUnavailable) throw TransientError(e.what());
      throw;
    } catch (const std::exception& e) {
      if (!r.albumId.empty() && !c_->StoredPhotoId().empty())
        throw NotAddedToAlbumError(e.what(), c_->StoredPhotoId());
      throw;
    }
    UploadReceipt receipt;
    if (photo && !Trim(photo->id).empty()) {
      receipt.stored = true;
      receipt.photoId = Trim(photo->id);
      answered_.insert(receipt.photoId);
      return receipt;
    }
    if (OnError) OnError("", "The service answered the upload without a photo id");
    return receipt;
  }
  // A photo whose answer was lost is looked for among the account's uploads since it was sent,
  // by its title; photos whose answers came are not taken for it (two files of one name).
  bool CanFindSentFile() const override { return true; }
  std::optional<UploadReceipt> FindSentFile(const UploadRequest& r, int64_t sentAt) override {
    // The service's clock and ours may differ by a few minutes.
    constexpr int64_t kClockSlack = 300;
    for (const FlickrRecentPhoto& p : c_->RecentUploads(std::max<int64_t>(0, sentAt - kClockSlack))) {
      if (p.title != TitleOf(r) || answered_.count(p.id)) continue;
      answered_.insert(p.id);
      UploadReceipt receipt = StoredAs(p.id);
      return receipt;
    }
    return std::nullopt;
  }
  bool CanAddToAlbum() const override { return true; }
  void AddToAlbum(const std::string& photoId, const std::string& albumId) override {
    try {
      c_->AddPhotoToSet(photoId, albumId);
    } catch (const FlickrError& e) {
      if (e.code() != kFlickrAlreadyInSet) throw;  // where it was asked to be: done
    }
  }

 private:
  std::set<std::string> answered_;  // photos this session's uploads were answered with
};

class FacebookSession : public ClientSession<FacebookClient> {
 public:
  explicit FacebookSession(std::unique_ptr<FacebookClient> client) : ClientSession(std::move(client)) {}
  ServiceKind Kind() const override { return ServiceKind::Facebook; }
  void SetCredentials(const Account& rec) override { c_->SetSession(rec.sessionId, rec.sessionKey); }
  bool CheckSession() override { return c_->CheckSession(); }
  bool Login() override { return c_->Login(); }
  void CollectSession(Account& rec) override {
    rec.userName = c_->UserName();
    rec.sessionId = c_->Uid();
    rec.sessionKey = c_->SessionKey();
    rec.albums = c_->Albums();
  }
  std::vector<std::string> LoadAlbums() override {
    c_->GetAlbums();
    return c_->Albums();
  }
  UploadReceipt Upload(const UploadRequest& r) override {
    c_->SetAlbumId(r.albumId);
    UploadReceipt receipt;
    receipt.stored = c_->Upload(r.path, r.fields.description.empty() ? TitleOf(r) : r.fields.description);
    if (receipt.stored) receipt.photoId = c_->LastPhotoId();
    // The client reported a failed request and gave up; the error itself tells whether it passes.
    if (!receipt.stored && c_->LastUploadFailure()) std::rethrow_exception(c_->LastUploadFailure());
    return receipt;
  }
};

class PicasaSession : public ClientSession<GoogleClient> {
 public:
  explicit PicasaSession(std::unique_ptr<GoogleClient> client) : ClientSession(std::move(client)) {}
  ServiceKind Kind() const override { return ServiceKind::Picasa; }
  bool SignsInWithPassword() const override { return true; }
  void SetCredentials(const Account& rec) override {
    c_->SetEmail(rec.email);
    c_->SetPassword(rec.password);
  }
  bool CheckSession() override { return c_->CheckLogin(); }
  bool Login() override { return c_->Login(); }
  FailureCause RefusalCause() const override {
    return c_->LoginState() == GoogleLoginError::BadAuthentication ? FailureCause::WrongPassword
                                                                   : FailureCause::SignInRefused;
  }
  void CollectSession(Account& rec) override {
    rec.userName = c_->Email();
    rec.email = c_->Email();
    rec.password = c_->Password();
    rec.albums = c_->Albums();
  }
  std::vector<std::string> LoadAlbums() override {
    c_->GetAlbums();
    return c_->Albums();
  }
  UploadReceipt Upload(const UploadRequest& r) override {
    c_->SetAlbumId(r.albumId);
    UploadReceipt receipt;
    receipt.stored = c_->Upload(r.path, r.fileName, PicasaSummary(r));
    if (receipt.stored) receipt.photoId = c_->Picasa().PhotoId();
    return receipt;
  }
  std::string AlbumLink() override { return c_->GetAlbumLink(); }
};

}  // namespace

std::unique_ptr<ServiceSession> MakePicasaSession(std::unique_ptr<GoogleClient> client) {
  return std::make_unique<PicasaSession>(std::move(client));
}

std::unique_ptr<ServiceSession> MakeFlickrSession(std::unique_ptr<FlickrClient> client) {
  return std::make_unique<FlickrSession>(std::move(client));
}

std::unique_ptr<ServiceSession> MakeFacebookSession(std::unique_ptr<FacebookClient> client) {
  return std::make_unique<FacebookSession>(std::move(client));
}

SessionSet MakeServiceSessions(const ServiceConfig& config, const std::shared_ptr<UrlOpener>& opener) {
  SessionSet s;
  s.flickr = MakeFlickrSession(std::make_unique<FlickrClient>(Secret(config.flickrApiKey),
                                                              Secret(config.flickrSecret), config, opener));
  // The account stays a Picasa one on either of Google's roads: the file format does not change.
  s.picasa = config.GooglePhotos() ? MakePhotosSession(config, opener)
                                   : MakePicasaSession(std::make_unique<GoogleClient>(config));
  s.facebook = MakeFacebookSession(std::make_unique<FacebookClient>(
      Secret(config.facebookApiKey), Secret(config.facebookSecret), config, opener));
  ImmichSessionOptions immich;
  immich.http = config.HttpOptions();
  immich.workers = static_cast<size_t>(config.immichUploadWorkers);
  // Its workers try passing failures again themselves, with the tries and waits of every run.
  immich.retry.maxTries = static_cast<int>(config.uploadTries);
  immich.retry.firstDelay = Millis(config.retryDelayMs);
  immich.retry.maxTotalWait = Millis(config.retryWaitSeconds * 1000);
  s.immich = MakeImmichSession(std::move(immich));
  return s;
}

}  // namespace skylift
