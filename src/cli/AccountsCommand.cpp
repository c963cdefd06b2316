// skylift-cli accounts: list, add, edit, delete, use.
#include <iostream>

#include "CommandSupport.h"
#include "Commands.h"
#include "accounts/AccountEditor.h"
#include "accounts/ImmichForm.h"
#include "app/TerminalText.h"
#include "accounts/AccountSettings.h"
#include "settings/LanguageTables.h"
#include "settings/SettingsStore.h"
#include "text/StrUtil.h"

namespace skylift::cli {
namespace {

const char* const kAccountsHelp =
    "usage: skylift-cli accounts list\n"
    "       skylift-cli accounts add --service flickr|picasa|google-photos|facebook|immich\n"
    "                                [--name NAME] [--email ADDRESS] [--password-stdin]\n"
    "                                [--server URL] [--key-stdin | --key-file FILE] [--no-keep]\n"
    "       skylift-cli accounts edit NAME [--name NEW] [--email ADDRESS] [--password-stdin]\n"
    "                                [--server URL] [--key-stdin | --key-file FILE]\n"
    "       skylift-cli accounts delete NAME\n"
    "       skylift-cli accounts use NAME\n"
    "Flickr and Facebook accounts log in through the web browser; Picasa asks for the Google\n"
    "password (without echo, or the first line of standard input with --password-stdin). With\n"
    "[google] api = photos in the configuration a Google account (picasa or google-photos) signs in\n"
    "through the web browser instead; --email then only preselects the account on Google's page.\n"
    "Immich accounts need the server's address (--server) and an API key made in Immich: asked\n"
    "without echo, or the first line of standard input (--key-stdin) or of a file (--key-file);\n"
    "never on the command line.\n";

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

// The API key of an Immich account: --key-stdin, --key-file, else asked on the terminal. False
// after a message.
bool ReadApiKey(const Args& args, const std::string& prompt, std::string& key) {
  if (args.Has("key-stdin") && args.Has("key-file")) {
    std::cerr << "skylift-cli: give the API key with --key-stdin or --key-file, not both\n";
    return false;
  }
  std::string error;
  if (auto file = args.Value("key-file")) {
    if (!ReadKeyFile(*file, key, error)) {
      std::cerr << "skylift-cli: " << MessageText(error) << "\n";
      return false;
    }
  } else if (args.Has("key-stdin")) {
    key = ReadStdinPassword();
  } else if (!ReadSecret(prompt, key)) {
    std::cerr << "skylift-cli: give the API key on a terminal, with --key-stdin or with --key-file\n";
    return false;
  }
  return true;
}

// The server address checked before the key goes anywhere; with `warn`, the warning of plain
// http said. False after a message.
bool CheckServer(const std::string& server, bool warn) {
  std::string warning, error;
  if (!CheckImmichServer(server, warning, error)) {
    std::cerr << "skylift-cli: --server: " << MessageText(error) << "\n";
    return false;
  }
  if (warn && !warning.empty()) std::cerr << "warning: " << MessageText(warning) << "\n";
  return true;
}

int AccountsAdd(App& app, const Args& args) {
  NewAccount account;
  const std::string service = args.Value("service").value_or("");
  if (!ParseService(service, account.service)) {
    std::cerr << "skylift-cli: --service flickr|picasa|google-photos|facebook|immich is needed\n"
              << kAccountsHelp;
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
  if (account.service == ServiceKind::Immich) {
    account.server = args.Value("server").value_or("");
    if (account.server.empty()) {
      std::cerr << "skylift-cli: an Immich account needs --server URL\n";
      return kExitUsage;
    }
    // Refused before the key is asked for; AddAccount says the warning.
    if (!CheckServer(account.server, false)) return kExitUsage;
    if (!ReadApiKey(args, Lang("ALS_IMMICH_API_KEY") + ": ", account.apiKey)) return kExitUsage;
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
  if (form.service == ServiceKind::Immich) {
    if (auto server = args.Value("server")) form.server = *server;
    if (!CheckServer(form.server, true)) return kExitUsage;
    // The stored key stays unless another is given.
    if ((args.Has("key-stdin") || args.Has("key-file") || StdinIsTerminal()) &&
        !ReadApiKey(args, Lang("ALS_IMMICH_API_KEY") + " (Enter keeps it): ", form.apiKey))
      return kExitUsage;
    if (form.apiKey.empty()) form.apiKey = cur.password;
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
  if (account.service == ServiceKind::Immich) {
    if (!CheckServer(account.server, true)) return kExitUsage;
    form.server = account.server;
    form.apiKey = account.apiKey;
  }
  return ConfirmAndReport(s, form);
}

int CmdAccounts(App& app, const std::vector<std::string>& words) {
  Args args;
  if (!Parse(words, {"service", "name", "email", "server", "key-file"},
             {"password-stdin", "key-stdin", "no-keep"}, args, kAccountsHelp))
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
