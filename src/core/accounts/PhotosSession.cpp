#include "accounts/PhotosSession.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "app/UrlOpener.h"
#include "services/photos/GoogleOAuth.h"
#include "services/photos/PhotosLibrary.h"
#include "services/photos/PhotosUploader.h"
#include "settings/LanguageTables.h"
#include "settings/PassPhrase.h"
#include "settings/ServiceConfig.h"

namespace skylift {
namespace {

std::string Secret(const std::string& value) {
  std::string plain;
  return RevealSecret(value, plain) ? plain : std::string();
}

GoogleSignIn::Options SignInOptions(const ServiceConfig& config) {
  GoogleSignIn::Options o;
  o.client = {Secret(config.googleClientId), Secret(config.googleClientSecret), config.googleAuthHost,
              config.googleTokenHost};
  o.http = config.HttpOptions();
  return o;
}

PhotosLibrary::Options LibraryOptions(const ServiceConfig& config) {
  PhotosLibrary::Options o;
  o.libraryHost = config.googleLibraryHost;
  o.http = config.HttpOptions();
  return o;
}

std::vector<std::string> AlbumLines(const std::vector<PhotosAlbum>& albums) {
  std::vector<std::string> lines;
  lines.reserve(albums.size());
  for (const PhotosAlbum& a : albums) lines.push_back(a.title + "=" + a.id);
  return lines;
}

// What Google shows under the photo: the photo's own description (from its metadata), else its
// title, else the file's name.
std::string DescriptionOf(const UploadRequest& r) {
  if (!r.fields.description.empty()) return r.fields.description;
  return r.fields.title.empty() ? r.fileName : r.fields.title;
}

class PhotosSession : public ServiceSession {
 public:
  PhotosSession(const ServiceConfig& config, std::shared_ptr<UrlOpener> opener)
      : opener_(std::move(opener)),
        auth_(SignInOptions(config)),
        library_(LibraryOptions(config), auth_),
        workers_(static_cast<int>(std::clamp<long>(config.googleUploadWorkers, 1, 8))),
        uploader_(library_, {workers_, kPhotosMaxBatch, {}}) {
    uploader_.OnBytes = [this](uint64_t sent, uint64_t total) {
      if (OnProgress && total > 0) OnProgress(static_cast<int>(sent * 100 / total));
    };
  }

  ServiceKind Kind() const override { return ServiceKind::Picasa; }
  std::string DisplayName() const override { return Lang("ALS_GOOGLE_PHOTOS"); }

  void SetCredentials(const Account& rec) override {
    // A Picasa account of the old road holds no tokens of this one: it signs in afresh, and its
    // address preselects the account on Google's page.
    const auto tokens = TokensFromAccountTexts({rec.userName, rec.email, rec.sessionId, rec.sessionKey});
    auth_.SetTokens(tokens ? *tokens : GoogleTokens{});
    loginHint_ = rec.email;
    albums_ = rec.albums;
    changed_ = false;
  }

  bool CheckSession() override {
    if (!auth_.HasRefreshToken()) return false;
    const std::string before = auth_.Tokens().accessToken;
    try {
      library_.ProbeAccess();
    } catch (const SignInNeededError& e) {
      // Revoked, expired (7 days for an app in testing), or the scopes taken back.
      if (OnError) OnError("", e.what());
      return false;
    } catch (const PhotosApiError& e) {
      if (e.status() != 403) throw;
      if (OnError) OnError("", e.what());
      return false;
    }
    // A refreshed access token is kept, so that the next command need not refresh it again.
    changed_ = auth_.Tokens().accessToken != before;
    return true;
  }

  bool Login() override {
    auth_.SignIn(
        *opener_,
        [this](const std::string&) {
          if (OnAuthWait) OnAuthWait();
        },
        loginHint_);
    albums_ = AlbumLines(library_.ListAlbums());
    return true;
  }

  void CollectSession(Account& rec) override {
    const AccountTokenTexts texts = TokensToAccountTexts(auth_.Tokens());
    rec.userName = texts.userName;
    rec.email = texts.email;
    rec.sessionId = texts.sessionId;
    rec.sessionKey = texts.sessionKey;
    rec.albums = albums_;
  }

  bool TakeCredentialsChanged() override { return std::exchange(changed_, false); }

  std::vector<std::string> LoadAlbums() override {
    albums_ = AlbumLines(library_.ListAlbums());
    return albums_;
  }

  bool CanCreateAlbum() const override { return true; }
  std::string CreateAlbum(const std::string& name) override {
    const PhotosAlbum album = library_.CreateAlbum(name);
    std::string line = album.title + "=" + album.id;
    albums_.push_back(line);
    return line;
  }

  // A photo on record, uploaded before into the library or another album. Google takes only
  // photos and albums this app made, so one put there by hand (or by another app) is refused
  // with Google's message.
  bool CanAddToAlbum() const override { return true; }
  void AddToAlbum(const std::string& photoId, const std::string& albumId) override {
    if (photoId.empty()) throw PhotosApiError(400, "the upload record holds no Google Photos id for it");
    library_.AddToAlbum(albumId, {photoId});
  }

  UploadReceipt Upload(const UploadRequest& request) override {
    constexpr uint64_t kOwnTicket = ~uint64_t{0};
    uploader_.ClearStop();
    Submit(kOwnTicket, request);
    UploadReceipt receipt;
    for (auto& [ticket, r] : Collect(true))
      if (ticket == kOwnTicket) receipt = std::move(r);
    return receipt;
  }

  // Enough to fill a batchCreate of 50 while the workers go on with the next files.
  size_t MaxInFlight() const override { return kPhotosMaxBatch + 2 * static_cast<size_t>(workers_); }

  void Submit(uint64_t ticket, const UploadRequest& request) override {
    {
      std::lock_guard lock(mutex_);
      names_[ticket] = request.fileName;
    }
    uploader_.Submit(ticket, {request.path, request.fileName, DescriptionOf(request), request.albumId});
  }

  std::vector<std::pair<uint64_t, UploadReceipt>> Collect(bool flush) override {
    std::vector<std::pair<uint64_t, UploadReceipt>> out;
    for (auto& [ticket, result] : uploader_.Collect(flush)) {
      std::string name;
      {
        std::lock_guard lock(mutex_);
        name = names_[ticket];
        names_.erase(ticket);
      }
      UploadReceipt receipt;
      if (result.state == PhotosUploadResult::State::Created) {
        receipt.stored = true;
        receipt.photoId = result.mediaItemId;
        receipt.photoUrl = result.productUrl;
        if (!result.productUrl.empty()) lastPhotoUrl_ = result.productUrl;
      } else {
        receipt.error = result.message;
        receipt.stopsRun = result.state == PhotosUploadResult::State::NotSent;
        if (OnError) OnError("", name + ": " + result.message);
      }
      out.emplace_back(ticket, std::move(receipt));
    }
    return out;
  }

  void AbortTransfer() override { auth_.abortSignal()->Abort(); }
  void ClearAbort() override {
    auth_.abortSignal()->Clear();
    uploader_.ClearStop();  // a new piece of work may send again
  }
  // The last photo made, in Google Photos (the user is signed in there).
  std::string AlbumLink() override { return lastPhotoUrl_; }

 private:
  std::shared_ptr<UrlOpener> opener_;
  GoogleSignIn auth_;
  PhotosLibrary library_;
  int workers_;
  PhotosUploader uploader_;
  std::string loginHint_;
  std::vector<std::string> albums_;
  bool changed_ = false;
  std::mutex mutex_;
  std::map<uint64_t, std::string> names_;
  std::string lastPhotoUrl_;
};

}  // namespace

std::unique_ptr<ServiceSession> MakePhotosSession(const ServiceConfig& config,
                                                  std::shared_ptr<UrlOpener> opener) {
  return std::make_unique<PhotosSession>(config, std::move(opener));
}

}  // namespace skylift
