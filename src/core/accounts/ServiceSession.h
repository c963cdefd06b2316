#pragma once
// One service client as the hub drives it, and the set of them a hub owns.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "accounts/AccountList.h"
#include "accounts/FailureCause.h"
#include "services/ServiceEvents.h"

namespace skylift {

// Raised by ServiceSession::Upload when the photo reached the service but could not be put into
// the chosen album; what() is the reason, photoId() the photo's id at the service when known.
class NotAddedToAlbumError : public std::runtime_error {
 public:
  explicit NotAddedToAlbumError(const std::string& reason, std::string photoId = {})
      : std::runtime_error(reason), photoId_(std::move(photoId)) {}
  const std::string& photoId() const { return photoId_; }

 private:
  std::string photoId_;
};

// What travels with a photo besides its bytes. Each service sends the fields it takes and
// ignores the rest; an empty or unset field is not sent.
struct PhotoFields {
  std::string title;  // empty: the file name
  std::string description;
  std::vector<std::string> tags;
  // Flickr's privacy; unset: the account's default applies.
  std::optional<bool> isPublic, isFriend, isFamily;
  int64_t capturedAt = 0;   // capture time, seconds since 1970 (UTC); 0: unknown
  std::string sidecarPath;  // an XMP sidecar to send beside the file, where the service takes one
};

// One file as the hub hands it to a service.
struct UploadRequest {
  std::string path;        // the bytes to send: the queued file or its converted copy
  std::string sourcePath;  // the queued file (dates, checksums); empty: `path`
  std::string fileName;    // the name the service shows
  std::string albumId;     // empty: the service's default album
  PhotoFields fields;
};

// A request for a file with nothing but its name.
inline UploadRequest FileToSend(std::string path, std::string fileName) {
  UploadRequest r;
  r.path = std::move(path);
  r.fileName = std::move(fileName);
  return r;
}

// What the service answered for one file.
struct UploadReceipt {
  bool stored = false;        // the service holds the photo now
  bool alreadyThere = false;  // it held these bytes before (its own duplicate check)
  std::string photoId;        // the photo's id at the service, when it gave one
  std::string photoUrl;       // where the photo can be seen, when known
  std::string error;          // why it is not stored, for the file's line; empty: see the error log
};

inline UploadReceipt StoredAs(std::string photoId) {
  UploadReceipt r;
  r.stored = true;
  r.photoId = std::move(photoId);
  return r;
}

// One service client as the hub drives it. Calls may throw the client's errors.
class ServiceSession {
 public:
  virtual ~ServiceSession() = default;
  virtual ServiceKind Kind() const = 0;
  // Loads an account's stored credentials into the client.
  virtual void SetCredentials(const Account& rec) = 0;
  // Whether the loaded credentials are still good (asks the service).
  virtual bool CheckSession() = 0;
  // A fresh log-in (browser or password); also fills the client's album list.
  virtual bool Login() = 0;
  // Copies what the client holds now (user name, session values, albums) into rec.
  virtual void CollectSession(Account& rec) = 0;
  // Fetches the album list ("name=id" lines). A list that cannot be fetched or read raises.
  virtual std::vector<std::string> LoadAlbums() = 0;
  // Sends one file. NotAddedToAlbumError when the photo arrived but is not in the album; other
  // failures raise the client's errors or give a receipt that is not stored.
  virtual UploadReceipt Upload(const UploadRequest& request) = 0;
  // Puts a photo that is on the service already into an album (a file uploaded before, found
  // again by the upload record). Services without such a call say so with false from
  // CanAddToAlbum; AddToAlbum then raises.
  virtual bool CanAddToAlbum() const { return false; }
  virtual void AddToAlbum(const std::string& /*photoId*/, const std::string& /*albumId*/) {
    throw std::logic_error("this service cannot add a photo to an album afterwards");
  }
  // What the service already holds of these files, asked before any byte is sent (its own
  // duplicate check, e.g. by checksum); an entry per path, nullopt where it does not know the
  // file or cannot tell. Raises the client's errors; the caller then sends every file.
  virtual std::vector<std::optional<UploadReceipt>> FindKnownFiles(
      const std::vector<std::string>& sourcePaths) {
    return std::vector<std::optional<UploadReceipt>>(sourcePaths.size());
  }
  // Whether the service can tell if a file whose answer never came (the connection broke off
  // after its bytes went out, or the program was killed meanwhile) arrived after all.
  virtual bool CanFindSentFile() const { return false; }
  // The photo such a file became, when the service holds it; nullopt when it does not. `sentAt`
  // is when its bytes went out (seconds since 1970). Raises the client's errors. By default the
  // service's own duplicate check answers.
  virtual std::optional<UploadReceipt> FindSentFile(const UploadRequest& request, int64_t /*sentAt*/) {
    auto known = FindKnownFiles({request.sourcePath.empty() ? request.path : request.sourcePath});
    return known.empty() ? std::nullopt : known.front();
  }
  // Services that send several files at once (bytes in parallel, then one call for many) take
  // more than one file ahead: the run hands them through Submit, at most MaxInFlight() not yet
  // collected, and Collect hands back what became of them in any order, waiting until at least
  // one is done (with `flush`, until every one is). The default sends each file in Submit,
  // whose errors are Upload's.
  virtual size_t MaxInFlight() const { return 1; }
  virtual void Submit(uint64_t ticket, const UploadRequest& request) {
    submitted_.emplace_back(ticket, Upload(request));
  }
  virtual std::vector<std::pair<uint64_t, UploadReceipt>> Collect(bool /*flush*/) {
    return std::exchange(submitted_, {});
  }
  // Makes a new album and returns its "name=id" line; services without it raise.
  virtual bool CanCreateAlbum() const { return false; }
  virtual std::string CreateAlbum(const std::string& /*name*/) {
    throw std::logic_error("this service cannot create albums");
  }
  // From any thread: the transfer under way fails at once.
  virtual void AbortTransfer() = 0;
  virtual void ClearAbort() = 0;
  // Where the last uploaded photo can be seen (Picasa); empty when the service has no such page.
  virtual std::string AlbumLink() { return {}; }
  // True once after CheckSession replaced the stored credentials by new ones (a Flickr token
  // moved to OAuth): CollectSession then holds what the account must keep.
  virtual bool TakeCredentialsChanged() { return false; }
  // Why the last Login returned false without an error of its own: the service said no.
  virtual FailureCause RefusalCause() const { return FailureCause::SignInRefused; }

  // Set by the hub.
  ProgressHandler OnProgress;
  ServiceErrorHandler OnError;
  std::function<void()> OnAuthWait;
  // The code an authorisation page shows, when the browser cannot hand it back by itself;
  // empty: the user gave up.
  std::function<std::string()> OnAskCode;

 private:
  std::vector<std::pair<uint64_t, UploadReceipt>> submitted_;
};

struct SessionSet {
  std::unique_ptr<ServiceSession> flickr, picasa, facebook;
};

}  // namespace skylift
