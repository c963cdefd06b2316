// skylift-cli albums: the account's albums, fetched anew with --refresh.
#include <iostream>

#include "CommandSupport.h"
#include "app/TerminalText.h"
#include "settings/LanguageTables.h"

namespace skylift::cli {
namespace {

const char* const kAlbumsHelp =
    "usage: skylift-cli albums [--account NAME] [--refresh]\n"
    "Lists the albums of the account (the one used last by default); --refresh asks the service.\n";

}  // namespace

int CmdAlbums(App& app, const std::vector<std::string>& words) {
  Args args;
  if (!Parse(words, {"account"}, {"refresh", "password-stdin"}, args, kAlbumsHelp)) return kExitUsage;
  if (args.Has("help")) {
    std::cout << kAlbumsHelp << kGlobalHelp;
    return kExitOk;
  }
  if (!InitApp(app, args)) return kExitUsage;
  CliSession s(app);
  if (!SelectAccount(*s.hub, args.Value("account"))) return kExitUsage;
  if (args.Has("refresh")) {
    CliReLogin relogin(args.Has("password-stdin") ? ReadStdinPassword() : "");
    if (!EnsureLoggedIn(*s.hub, relogin)) return kExitLoginOrAborted;
    try {
      s.hub->RefreshAlbums();
    } catch (const std::exception& e) {
      std::cerr << FailureHeadline(CauseOf(e)) << "\n  " << TerminalText(e.what()) << "\n";
      return kExitLoginOrAborted;
    }
  }
  Account cur;
  s.hub->GetCurrentAccount(cur);
  const std::string def = s.hub->Accounts().DefaultAlbumName();
  for (const auto& line : cur.albums) {
    const std::string name(AlbumLineName(line));
    std::cout << (name == def && !def.empty() ? "* " : "  ") << TerminalText(name) << "\n";
  }
  std::cout << "  " << Lang("ALS_DEFAULT") << "\n";
  return s.Save() ? kExitOk : kExitSomeFailed;
}

}  // namespace skylift::cli
