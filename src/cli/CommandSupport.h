#pragma once
// What the commands share: parsing with the global options, the app's set-up, the hub with the
// terminal's answers, choosing an account and making sure its session is good.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App.h"
#include "FrontEnd.h"
#include "accounts/ServiceHub.h"

namespace skylift::cli {

extern const char* const kGlobalHelp;
extern const char* const kJobsError;

// --jobs: 0 (one per core) up to the pool's largest; -1 when the text is none of these.
int32_t ParseJobs(const std::string& text);
// A service's name as --service takes it; also "google-photos" (kGooglePhotosService), which is
// Picasa's account on Google's road of today.
bool ParseService(const std::string& text, ServiceKind& out);
inline constexpr const char* kGooglePhotosService = "google-photos";
std::string ReadStdinPassword();
// A message of several lines that may quote outside text (a server's reply).
std::string MessageText(const std::string& s);

// Parses a command's words with the global options added; false after a message.
bool Parse(const std::vector<std::string>& words, std::set<std::string> valued, std::set<std::string> flags,
           Args& args, const char* help);
// Sets up configuration, cipher and language; false after a message.
bool InitApp(App& app, const Args& args);

// The hub with the terminal's answers, and a report of the account file as read.
struct CliSession {
  CliPrompts prompts;
  std::shared_ptr<CliOpener> opener;
  std::unique_ptr<ServiceHub> hub;
  explicit CliSession(App& app);
  // Writes the account list's changes; false after a message.
  bool Save();
};

// Makes the named account (or the one used last) current. False with a message when none.
bool SelectAccount(ServiceHub& hub, const std::optional<std::string>& name);
// Logs the current account in again when its stored session is no longer good. False after a
// message.
bool EnsureLoggedIn(ServiceHub& hub, PasswordReLogin& relogin);

}  // namespace skylift::cli
