#pragma once
// Which settings follow when an account is confirmed or chosen, and the account used last: one
// rule for the window and the terminal. (Making sure a session is good is accounts/SessionCheck.)
#include <string>

#include <cstdint>

#include "accounts/Accounts.h"
#include "settings/SizeChoice.h"

namespace skylift {

class SettingsStore;

// An account was confirmed (made, or edited and logged in): it becomes the account used last,
// and the form's "remember my login details" the default of the next form.
void AccountConfirmed(SettingsStore& settings, const Account& account, bool keepLoginDetails);
// The account the user works with now (selector, `accounts use`, the neighbour of a deleted
// one); an account without a service (none left) clears the choice.
void AccountChosen(SettingsStore& settings, const Account& account);

// The account used last ("DefAlbumName"), found by its exact name; -1 when the list has none of
// that name. The window selects it at start; the terminal uses it without --account.
int LastUsedAccount(const AccountList& accounts, SettingsStore& settings);

// Which stored size choice an account of `service` uses (Immich's own, original until chosen).
SizeFor SizeChoiceOf(ServiceKind service);
// The size that choice stands for now, as SizeChoice::GetFileSize gives it.
int32_t StoredSizeFor(SettingsStore& settings, ServiceKind service);
// The size a run of an account of `service` sends for the size chosen: "original" is the file
// itself in any format for Immich, which keeps every format (a PNG stays a PNG, a raw file raw);
// the other services take originals as JPEG.
int32_t RunSizeFor(ServiceKind service, int32_t chosen);

}  // namespace skylift
