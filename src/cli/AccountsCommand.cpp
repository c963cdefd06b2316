// skylift-cli accounts: list, add, edit, delete, use.
#include <iostream>

#include "CommandSupport.h"
#include "Commands.h"
#include "accounts/AccountEditor.h"
#include "app/TerminalText.h"
#include "accounts/AccountSettings.h"
#include "settings/LanguageTables.h"
#include "settings/SettingsStore.h"
#include "text/StrUtil.h"

namespace skylift::cli {
namespace {

const char* const kAccountsHelp =
    "usage: skylift-cli accounts list\n"
    "       skylift-cli accounts add --service flickr|picasa|google-photos|facebook [--name NAME]\n"
    "                                [--email ADDRESS] [--password-stdin] [--no-keep]\n"
    "       skylift-cli accounts edit NAME [--name NEW] [--email ADDRESS] [--password-stdin]\n"
    "       skylift-cli accounts delete NAME\n"
    "       skylift-cli accounts use NAME\n"
    "Flickr and Facebook accounts log in through the web browser; Picasa asks for the Google\n"
    "password (without echo, or the first line of standard input with --password-stdin). With\n"
    "[google] api = photos in the configuration a Google account (picasa or google-photos) signs in\n"
    "through the web browser instead; --email then only preselects the account on Google's page.\n";

int AccountsList(App& app) {
  CliSession s(app);
  SettingsStore settings;
  const std::string used = settings.LastAccountName();
  const AccountList& list = s.hub->Accounts();
  if (list.Count() == 0) std::cout << "(no accounts)\n";
  for (int i = 0; i < list.Count(); ++i) {
    const Account& a = list.At(i);
    std::cout << (a.name == used ? "* " : "  ") << TerminalText(a.name) << " ("
              << s.hub->ServiceTitle(a.service) << ")";
    if (!a.userName.empty()) std::cout << "  " << TerminalText(a.userName);
    if (list.NeedsNewLogIn(i)) std::cout << "  [needs a new log-in]";
    std::cout << "\n";
  }
  return kExitOk;
}

int ConfirmAndReport(CliSession& s, const AccountForm& form) {
  const ConfirmOutcome out = ConfirmAccount(*s.hub, form);
  if (out.kind != ConfirmOutcome::Kind::Accepted) {
    std::cerr << MessageText(out.message) << "\n";
    return out.kind == ConfirmOutcome::Kind::NameRefused ? kExitUsage : kExitLoginOrAborted;
  }
  // Saved first: what other processes did meanwhile may change the name it is stored under.
  const bool saved = s.Save();
  Account cur;
  s.hub->GetCurrentAccount(cur);
  if (cur.service == ServiceKind::None)
    return kExitSomeFailed;  // gone from the file meanwhile; Save said why
  SettingsStore settings;
  AccountConfirmed(settings, cur, form.keepInfo);
  std::cout << TerminalText(cur.name) << " (" << s.hub->ServiceTitle(cur.service)
            << "): " << TerminalText(cur.userName) << ", " << cur.albums.size() << " albums\n";
  return saved ? kExitOk : kExitSomeFailed;
}

int AccountsAdd(App& app, const Args& args) {
  NewAccount account;
  const std::string service = args.Value("service").value_or("");
  if (!ParseService(service, account.service)) {
    std::cerr << "skylift-cli: --service flickr|picasa|google-photos|facebook is needed\n" << kAccountsHelp;
    return kExitUsage;
  }
  if (SameText(service, kGooglePhotosService) && !app.config.GooglePhotos()) {
    std::cerr << "skylift-cli: --service google-photos needs \"api = photos\" in the [google] section of "
              << (app.config.sourcePath.empty() ? "the configuration" : app.config.sourcePath)
              << " (see \"Using Skylift with today's Google Photos\" in the README)\n";
    return kExitUsage;
  }
  account.name = args.Value("name");
  account.keepInfo = !args.Has("no-keep");
  // On Google's road of today the browser signs in; an address given only preselects the account.
  if (account.service == ServiceKind::Picasa && app.config.GooglePhotos()) {
    account.email = args.Value("email").value_or("");
  } else if (account.service == ServiceKind::Picasa) {
    account.email = args.Value("email").value_or("");
    if (account.email.empty()) {
      std::cerr << "skylift-cli: a Picasa account needs --email\n";
      return kExitUsage;
    }
    if (args.Has("password-stdin"))
      account.password = ReadStdinPassword();
    else if (!ReadSecret(Lang("cap_password") + ": ", account.password)) {
      std::cerr << "skylift-cli: give the password on a terminal or with --password-stdin\n";
      return kExitUsage;
    }
  }
  return AddAccount(app, account);
}

int AccountsEdit(App& app, const Args& args) {
  if (args.positional.size() != 2) {
    std::cerr << kAccountsHelp;
    return kExitUsage;
  }
  CliSession s(app);
  if (!SelectAccount(*s.hub, args.positional[1])) return kExitUsage;
  SettingsStore settings;
  AccountForm form = StartAccountForm(*s.hub, true, settings.KeepLoginDetails());
  Account cur;
  s.hub->GetCurrentAccount(cur);
  form.keepInfo = cur.keepInfo;
  if (auto n = args.Value("name")) form.name = *n;
  if (auto e = args.Value("email")) form.email = *e;
  if (form.service == ServiceKind::Picasa && !app.config.GooglePhotos()) {
    if (args.Has("password-stdin"))
      form.password = ReadStdinPassword();
    else if (StdinIsTerminal())
      ReadSecret(Lang("cap_password") + " (Enter keeps it): ", form.password);
    if (form.password.empty()) form.password = cur.password;
  }
  return ConfirmAndReport(s, form);
}

// The account named by "accounts VERB NAME"; -1 after a message when there is none.
int NamedAccount(const CliSession& s, const Args& args) {
  if (args.positional.size() != 2) {
    std::cerr << kAccountsHelp;
    return -1;
  }
  const int index = s.hub->Accounts().IndexOf(args.positional[1]);
  if (index < 0)
    std::cerr << "skylift-cli: no account named \"" << TerminalText(args.positional[1]) << "\"\n";
  return index;
}

int AccountsDelete(App& app, const Args& args) {
  CliSession s(app);
  const int index = NamedAccount(s, args);
  if (index < 0) return kExitUsage;
  DeleteAccount(s.hub->Accounts(), index);
  SettingsStore settings;
  Account cur;
  s.hub->GetCurrentAccount(cur);
  AccountChosen(settings, cur);
  std::cout << "deleted " << TerminalText(args.positional[1]) << "\n";
  return s.Save() ? kExitOk : kExitSomeFailed;
}

int AccountsUse(App& app, const Args& args) {
  CliSession s(app);
  const int index = NamedAccount(s, args);
  if (index < 0) return kExitUsage;
  SettingsStore settings;
  AccountChosen(settings, s.hub->Accounts().At(index));
  return kExitOk;
}

}  // namespace

int AddAccount(App& app, const NewAccount& account) {
  CliSession s(app);
  SettingsStore settings;
  AccountForm form = StartAccountForm(*s.hub, false, settings.KeepLoginDetails());
  form.service = account.service;
  if (account.name) form.name = *account.name;
  if (!account.keepInfo) form.keepInfo = false;
  if (account.service == ServiceKind::Picasa) {
    form.email = account.email;
    form.password = account.password;
  }
  return ConfirmAndReport(s, form);
}

int CmdAccounts(App& app, const std::vector<std::string>& words) {
  Args args;
  if (!Parse(words, {"service", "name", "email"}, {"password-stdin", "no-keep"}, args, kAccountsHelp))
    return kExitUsage;
  if (args.Has("help")) {
    std::cout << kAccountsHelp << kGlobalHelp;
    return kExitOk;
  }
  const std::string verb = args.positional.empty() ? "list" : args.positional[0];
  if (!InitApp(app, args)) return kExitUsage;
  if (verb == "list") return AccountsList(app);
  if (verb == "add") return AccountsAdd(app, args);
  if (verb == "edit") return AccountsEdit(app, args);
  if (verb == "delete") return AccountsDelete(app, args);
  if (verb == "use") return AccountsUse(app, args);
  std::cerr << "skylift-cli: unknown accounts command \"" << TerminalText(verb) << "\"\n" << kAccountsHelp;
  return kExitUsage;
}

}  // namespace skylift::cli
