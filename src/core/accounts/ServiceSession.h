#pragma once
// One service client as the hub drives it, and the set of them a hub owns.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/AccountList.h"
#include "accounts/FailureCause.h"
#include "services/ServiceEvents.h"

namespace skylift {

// Raised by ServiceSession::Upload when the photo reached the service but could not be put into
// the chosen album; what() is the reason.
class NotAddedToAlbumError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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
  // Sends one file; albumId empty: the service's default album. NotAddedToAlbumError when the
  // photo arrived but is not in the album.
  virtual bool Upload(const std::string& path, const std::string& fileName, const std::string& albumId) = 0;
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
};

struct SessionSet {
  std::unique_ptr<ServiceSession> flickr, picasa, facebook;
};

}  // namespace skylift
