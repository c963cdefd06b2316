// skylift-cli albums: the account's albums, fetched anew with --refresh.
#include <iostream>

#include "CommandSupport.h"
#include "Commands.h"
#include "accounts/NewAlbum.h"
#include "app/TerminalText.h"
#include "settings/LanguageTables.h"
#include "text/StrUtil.h"

namespace skylift::cli {
namespace {

const char* const kAlbumsHelp =
    "usage: skylift-cli albums [--account NAME] [--refresh] [--create NAME] [--password-stdin]\n"
    "Lists the albums of the account (the one used last by default); --refresh asks the service.\n"
    "--create makes an album at the service (where the service makes albums) and makes it the\n"
    "account's chosen album, which uploads without --album go to; an album of that name that the\n"
    "account has already is chosen instead. Exit code 1 when the service did not make it.\n";

}  // namespace

int CmdAlbums(App& app, const std::vector<std::string>& words) {
  Args args;
  if (!Parse(words, {"account", "create"}, {"refresh", "password-stdin"}, args, kAlbumsHelp))
    return kExitUsage;
  if (args.Has("help")) {
    std::cout << kAlbumsHelp << kGlobalHelp;
    return kExitOk;
  }
  if (!InitApp(app, args)) return kExitUsage;
  AlbumsRequest request;
  request.account = args.Value("account");
  request.refresh = args.Has("refresh");
  request.create = args.Value("create");
  if (args.Has("password-stdin")) request.password = ReadStdinPassword();
  return ShowAlbums(app, request);
}

int ShowAlbums(App& app, const AlbumsRequest& request) {
  CliSession s(app);
  if (!SelectAccount(*s.hub, request.account)) return kExitUsage;
  const std::optional<std::string>& create = request.create;
  if (create && Trim(*create).empty()) {
    std::cerr << "skylift-cli: --create needs the new album's name\n";
    return kExitUsage;
  }
  if (create && !s.hub->CanCreateAlbum()) {
    Account cur;
    s.hub->GetCurrentAccount(cur);
    std::cerr << "skylift-cli: " << s.hub->ServiceTitle(cur.service)
              << " albums cannot be made from Skylift\n";
    return kExitUsage;
  }
  if (request.refresh || create) {
    CliReLogin relogin(request.password);
    if (!EnsureLoggedIn(*s.hub, relogin)) return kExitLoginOrAborted;
    try {
      // The service's own list first, so that an album it has already is found by its name.
      s.hub->RefreshAlbums();
    } catch (const std::exception& e) {
      std::cerr << FailureHeadline(CauseOf(e)) << "\n  " << TerminalText(e.what()) << "\n";
      return kExitLoginOrAborted;
    }
  }
  if (create) {
    try {
      const NewAlbum made = CreateChosenAlbum(*s.hub, *create);
      std::cout << (made.existed ? "chosen the album there is already: " : "created album ")
                << TerminalText(made.name) << "\n";
    } catch (const std::exception& e) {
      std::cerr << FailureHeadline(CauseOf(e)) << "\n  " << TerminalText(e.what()) << "\n";
      for (const auto& l : s.hub->ErrorLog()) std::cerr << "  " << TerminalText(l) << "\n";
      s.Save();
      return kExitSomeFailed;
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
