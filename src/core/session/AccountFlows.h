#pragma once
// What happens to the account list and the settings when the user makes, edits, deletes or
// refreshes an account, without the dialogs: the log-in of a form and the album refresh run as
// hub jobs, the list is written on the owner's thread, and every change is stored at once
// through the account file's locked merge (so another Skylift sees it, and a killed window
// loses nothing), with the settings that follow it.
#include <chrono>
#include <functional>
#include <string>

#include "accounts/AccountEditor.h"

namespace skylift {

class HubJobs;
class ServiceHub;

class AccountFlows {
 public:
  AccountFlows(ServiceHub& hub, HubJobs& jobs);

  // The properties dialog's OK: a fresh log-in on the hub worker (it does not touch the list).
  // Back on the owner's thread, when `wanted` still holds (Cancel abandons the attempt), an
  // accepted account is stored and becomes the one used last; `ended` gets the outcome.
  void Confirm(const AccountForm& form, std::function<bool()> wanted,
               std::function<void(const ConfirmOutcome&)> ended);
  // Deletes account `index` (the one before it becomes current and the one used last).
  void Delete(int index);
  // The current account's albums fetched on the hub worker, after a session check when asked.
  // `ended`, on the owner's thread: whether the session was good, and the error that ended the
  // refresh (empty when none). The refreshed list is stored.
  void RefreshAlbums(bool checkSession, std::function<void(bool loggedIn, const std::string& error)> ended);
  // A new album for the current account, made on the hub worker after a session check (a
  // session that is no longer good signs in again, through the browser), and chosen as the
  // account's album (CreateChosenAlbum). `ended`, on the owner's thread: the album's name, or
  // the error that kept it from being made. The list is stored.
  void CreateAlbum(const std::string& name,
                   std::function<void(const std::string& album, const std::string& error)> ended);
  // The user chose the current account (the selector): it becomes the one used last.
  void Chosen();
  // Stores the list's changes once no hub job can be writing it. A save that gave up because
  // another process held the file's lock keeps the changes; the hub worker then waits for the
  // lock to be free and the save is made again (SavePending meanwhile).
  void Store();
  bool SavePending() const { return savePending_; }

  // The account file could not be read because another process held its lock: it is read
  // again on the hub worker, each attempt waiting up to retryEvery for the lock, until it is read;
  // `loaded` then gets the result on the owner's thread. Work that waits for the hub to be idle
  // runs between attempts.
  void LoadWhenFree(std::function<void(const AccountFileLoad&)> loaded);

  // How long one attempt waits for the account file's lock on the hub worker.
  std::chrono::milliseconds retryEvery{std::chrono::seconds(2)};

  // A message of the account file's merge (an edit dropped because the account is gone
  // elsewhere, the file could not be written); owner's thread.
  std::function<void(const std::string&)> onStoreMessage;

 private:
  void StoreNow();
  void StoreWhenFree();

  ServiceHub& hub_;
  HubJobs& jobs_;
  bool savePending_ = false;
};

}  // namespace skylift
