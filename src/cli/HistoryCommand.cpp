// skylift-cli history: what the upload record holds (what was uploaded where and when), and
// --forget, which drops entries so that their files are uploaded again.
#include <ctime>
#include <iostream>

#include "CommandSupport.h"
#include "accounts/RecordAccount.h"
#include "app/TerminalText.h"
#include "queue/RunRecord.h"
#include "record/UploadRecord.h"
#include "settings/LanguageTables.h"

namespace skylift::cli {
namespace {

const char* const kHistoryHelp =
    "usage: skylift-cli history [--account NAME] [--folder DIR] [--limit N]\n"
    "       skylift-cli history --forget PATH... [--account NAME]\n"
    "Lists what the upload record holds, newest first: when, the service and the account's user\n"
    "there, the album, the file as it was uploaded and the photo's id (and address). --account\n"
    "shows one account's uploads, --folder the files uploaded from a folder and below it.\n"
    "--forget drops the uploads of the files named (a folder: everything below it), for one\n"
    "account with --account, else for every account, so that they are uploaded again.\n";

std::string LocalTime(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm parts {};
  localtime_r(&t, &parts);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &parts);
  return buf;
}

std::string ServiceOf(int number) {
  const std::string_view name = ServiceName(ServiceFromNumber(number));
  return name.empty() ? "service " + std::to_string(number) : std::string(name);
}

}  // namespace

int CmdHistory(App& app, const std::vector<std::string>& words) {
  Args args;
  if (!Parse(words, {"account", "folder", "limit"}, {"forget"}, args, kHistoryHelp)) return kExitUsage;
  if (args.Has("help")) {
    std::cout << kHistoryHelp << kGlobalHelp;
    return kExitOk;
  }
  const bool forget = args.Has("forget");
  if (forget && (args.positional.empty() || args.Has("folder") || args.Has("limit"))) {
    std::cerr << "skylift-cli: --forget takes the paths to forget (and --account), nothing else\n";
    return kExitUsage;
  }
  if (!forget && !args.positional.empty()) {
    std::cerr << "skylift-cli: history takes no paths (did you mean --forget?)\n" << kHistoryHelp;
    return kExitUsage;
  }
  size_t limit = 0;
  if (auto l = args.Value("limit")) {
    try {
      const long long n = std::stoll(*l);
      if (n < 0) throw std::invalid_argument("negative");
      limit = static_cast<size_t>(n);
    } catch (const std::exception&) {
      std::cerr << "skylift-cli: --limit takes a number (0: all)\n";
      return kExitUsage;
    }
  }
  if (!InitApp(app, args)) return kExitUsage;
  std::optional<AccountKey> account;
  if (auto name = args.Value("account")) {
    CliSession s(app);
    const int index = s.hub->Accounts().IndexOf(*name);
    if (index < 0) {
      std::cerr << "skylift-cli: no account named \"" << TerminalText(*name) << "\"\n";
      return kExitUsage;
    }
    account = RecordAccountKey(s.hub->Accounts().At(index));
  }

  RecordOpening opening;
  std::unique_ptr<UploadRecord> record = UploadRecord::Open(UploadRecordPath(), &opening);
  if (!opening.message.empty()) std::cerr << "skylift-cli: " << TerminalText(opening.message) << "\n";
  try {
    if (forget) {
      size_t dropped = 0;
      for (const std::string& path : args.positional) dropped += record->Forget(RecordPathOf(path), account);
      std::cout << "Forgot " << dropped << (dropped == 1 ? " upload" : " uploads")
                << ": the files are uploaded again by the next run\n";
      return kExitOk;
    }
    HistoryFilter filter;
    if (account) {
      filter.service = account->service;
      filter.userId = account->userId;
    }
    if (auto folder = args.Value("folder")) filter.folder = RecordPathOf(*folder);
    filter.limit = limit;
    for (const UploadEntry& e : record->History(filter)) {
      std::cout << LocalTime(e.uploadedAt) << "  " << ServiceOf(e.account.service) << " "
                << TerminalText(e.account.userId) << "  "
                << (e.album.name.empty() ? Lang("ALS_DEFAULT") : TerminalText(e.album.name)) << "  "
                << TerminalText(e.file.path) << "  " << TerminalText(e.photoId);
      if (!e.photoUrl.empty()) std::cout << "  " << TerminalText(e.photoUrl);
      if (e.origin == UploadOrigin::FoundAtService) std::cout << "  (found at the service)";
      std::cout << "\n";
    }
  } catch (const std::exception& e) {
    std::cerr << "skylift-cli: " << TerminalText(e.what()) << "\n";
    return kExitSomeFailed;
  }
  return kExitOk;
}

}  // namespace skylift::cli
