#include "CommandSupport.h"

#include <iostream>

#include "accounts/AccountEditor.h"
#include "accounts/SessionCheck.h"
#include "app/TerminalText.h"
#include "queue/PreparePool.h"
#include "accounts/AccountSettings.h"
#include "settings/LanguageTables.h"
#include "settings/SettingsStore.h"
#include "text/StrUtil.h"

namespace skylift::cli {

const char* const kGlobalHelp =
    "Options of every command: --config FILE, --lang NAME, --yes (go on at browser prompts),\n"
    "--no-browser (print addresses only), --help.\n";
const char* const kJobsError = "skylift-cli: --jobs takes a number from 0 (one per core) to 8\n";

int32_t ParseJobs(const std::string& text) {
  if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  const int32_t n = std::stoi(text);
  return n <= kMaxJobs ? n : -1;
}

bool ParseService(const std::string& text, ServiceKind& out) {
  // Google's road of today keeps the account a Picasa one.
  if (SameText(text, kGooglePhotosService)) {
    out = ServiceKind::Picasa;
    return true;
  }
  for (const ServiceKind s : kServiceKinds)
    if (SameText(text, ServiceName(s))) {
      out = s;
      return true;
    }
  return false;
}

std::string ReadStdinPassword() {
  std::string line;
  ReadLine(line);
  return line;
}

std::string MessageText(const std::string& s) { return TerminalText(s, TerminalTextMode::Lines); }

bool Parse(const std::vector<std::string>& words, std::set<std::string> valued, std::set<std::string> flags,
           Args& args, const char* help) {
  valued.insert(kGlobalValued.begin(), kGlobalValued.end());
  flags.insert(kGlobalFlags.begin(), kGlobalFlags.end());
  std::string error;
  if (!ParseArgs(words, valued, flags, args, error)) {
    std::cerr << "skylift-cli: " << TerminalText(error) << "\n" << help;
    return false;
  }
  return true;
}

bool InitApp(App& app, const Args& args) {
  std::string error;
  if (app.Init(args, error)) return true;
  std::cerr << "skylift-cli: " << MessageText(error) << "\n";
  return false;
}

CliSession::CliSession(App& app)
    : prompts(app.yes, app.openBrowser),
      opener(std::make_shared<CliOpener>(app.openBrowser, app.fetchBrowserAddresses)) {
  hub = std::make_unique<ServiceHub>(app.config, prompts, opener, app.accountFile);
  const auto& load = hub->LoadResult();
  if (load.status == AccountFileLoad::Status::Busy) throw AccountsBusyError(load.message);
  if (!load.message.empty()) std::cerr << "account file: " << load.message << "\n";
}

bool CliSession::Save() {
  const AccountFileSave saved = hub->SaveAccounts();
  if (!saved.ok)
    std::cerr << "account file not written: " << saved.message << "\n";
  else if (!saved.message.empty())
    std::cerr << "account file: " << saved.message << "\n";
  return saved.ok;
}

bool SelectAccount(ServiceHub& hub, const std::optional<std::string>& name) {
  SettingsStore settings;
  const std::string wanted = name.value_or(settings.LastAccountName());
  // Without --account the terminal takes the account the window would select at its start.
  const int index = name ? hub.Accounts().IndexOf(wanted) : LastUsedAccount(hub.Accounts(), settings);
  if (index < 0) {
    if (name)
      std::cerr << "skylift-cli: no account named \"" << TerminalText(wanted) << "\"\n";
    else
      std::cerr << "skylift-cli: no account chosen: give --account NAME or run 'accounts use NAME'\n";
    return false;
  }
  hub.Accounts().SetCurrentIndex(index);
  return true;
}

bool EnsureLoggedIn(ServiceHub& hub, PasswordReLogin& relogin) {
  const SessionCheck check = EnsureSession(hub, &relogin);
  if (check.ok()) return true;
  if (check.result == SessionCheck::Result::CheckFailed) {
    std::cerr << FailureHeadline(check.cause) << "\n  " << TerminalText(check.error) << "\n";
    return false;
  }
  std::cerr << Lang("ALS_AUTH_FAIL") << "\n";
  for (const auto& l : hub.ErrorLog()) std::cerr << "  " << TerminalText(l) << "\n";
  return false;
}

}  // namespace skylift::cli
