// One Immich run for bench/immich.sh, as the upload run drives the session: the account from the
// account file (made with the key on standard input the first time), the album found or made,
// one bulk check for every file, then every file handed to the session's workers (MaxInFlight
// at a time) and collected, the album additions of each Collect in one call.
//   immich_driver SERVER ACCOUNT_DIR ALBUM FILE... < key
// Prints "files sent duplicates failed".
#include <algorithm>
#include <iostream>
#include <map>

#include "accounts/AccountEditor.h"
#include "accounts/ServiceHub.h"
#include "settings/ServiceConfig.h"
#include "settings/TextCipher.h"

namespace {

struct NoPrompts : skylift::HubPrompts {
  void BrowserPrompt(const std::string&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  using namespace skylift;
  if (argc < 5) {
    std::cerr << "usage: immich_driver SERVER ACCOUNT_DIR ALBUM FILE... < key\n";
    return 2;
  }
  const std::string server = argv[1], folder = argv[2], albumName = argv[3];
  std::vector<std::string> files(argv + 4, argv + argc);
  SetProcessCipher("bench pass phrase", 1000);
  NoPrompts prompts;
  ServiceHub hub(ServiceConfig{}, prompts, nullptr, folder + "/skylift.dat");
  if (hub.Accounts().Count() == 0) {
    std::string key;
    std::getline(std::cin, key);
    AccountForm form;
    form.name = "Bench";
    form.service = ServiceKind::Immich;
    form.server = server;
    form.apiKey = key;
    const ConfirmOutcome out = ConfirmAccount(hub, form);
    if (out.kind != ConfirmOutcome::Kind::Accepted) {
      std::cerr << out.message << "\n";
      return 3;
    }
    hub.SaveAccounts();
  }
  hub.Accounts().SetCurrentIndex(0);
  Account rec;
  hub.GetCurrentAccount(rec);
  if (!hub.CheckAccountSession(rec)) {
    std::cerr << JoinLog(hub.ErrorLog()) << "\n";
    return 3;
  }
  hub.RefreshAlbums();
  if (hub.AlbumIdOf(albumName).empty()) hub.CreateAlbum(albumName);
  const std::string albumId = hub.AlbumIdOf(albumName);
  hub.SaveAccounts();

  ServiceSession& s = *hub.Session(ServiceKind::Immich);
  hub.FindKnownFiles(ServiceKind::Immich, files);
  size_t sent = 0, duplicates = 0, failed = 0, inFlight = 0;
  const auto take = [&](bool flush) {
    for (const auto& [ticket, receipt] : s.Collect(flush)) {
      --inFlight;
      if (!receipt.stored)
        ++failed;
      else if (receipt.alreadyThere)
        ++duplicates;
      else
        ++sent;
    }
  };
  for (size_t i = 0; i < files.size(); ++i) {
    while (inFlight >= s.MaxInFlight()) take(false);
    UploadRequest r = FileToSend(files[i], files[i].substr(files[i].rfind('/') + 1));
    r.albumId = albumId;
    s.Submit(i, r);
    ++inFlight;
  }
  while (inFlight > 0) take(true);
  for (const auto& line : hub.ErrorLog()) std::cerr << line << "\n";
  std::cout << files.size() << " " << sent << " " << duplicates << " " << failed << "\n";
  return failed == 0 ? 0 : 1;
}
