// skylift-cli options: the stored size and number of files prepared at once.
#include <iostream>

#include "CommandSupport.h"
#include "settings/LanguageTables.h"
#include "settings/SettingsStore.h"
#include "settings/SizeChoice.h"

namespace skylift::cli {
namespace {

const char* const kOptionsHelp =
    "usage: skylift-cli options [--size original|1600|1024|640|PIXELS] [--jobs N]\n"
    "Shows or stores the size to which images are reduced before they are sent, and how many\n"
    "files an upload prepares at once (0: one per core).\n";

}  // namespace

int CmdOptions(App& app, const std::vector<std::string>& words) {
  Args args;
  if (!Parse(words, {"size", "jobs"}, {}, args, kOptionsHelp)) return kExitUsage;
  if (args.Has("help")) {
    std::cout << kOptionsHelp << kGlobalHelp;
    return kExitOk;
  }
  // Checked before anything is stored, so that a refused command changes nothing.
  std::optional<int32_t> jobs;
  if (auto j = args.Value("jobs")) {
    jobs = ParseJobs(*j);
    if (*jobs < 0) {
      std::cerr << kJobsError;
      return kExitUsage;
    }
  }
  if (!InitApp(app, args)) return kExitUsage;
  SettingsStore settings;
  SizeChoice size;
  size.Load(settings);
  if (auto s = args.Value("size")) {
    const int32_t n = ParseSizeArgument(*s);
    if (n == -2) {
      std::cerr << "skylift-cli: --size takes original, 1600, 1024, 640 or a number of pixels up to 5000\n";
      return kExitUsage;
    }
    bool item = false;
    for (size_t i = 0; i < SizeChoice::kItemSizes.size(); ++i)
      if (SizeChoice::kItemSizes[i] == n) {
        size.SelectItem(static_cast<int>(i));
        item = true;
      }
    if (!item) size.SetText(std::to_string(n));
    size.CheckDefaultSize(settings);
  }
  if (jobs) settings.SetUploadJobs(*jobs);
  std::cout << Lang("ALS_DEF_FILE_SIZE") << ": " << size.Text() << "\n";
  const int stored = settings.GetUploadJobs();
  std::cout << "jobs: " << stored << (stored == 0 ? " (one per core)" : "") << "\n";
  return kExitOk;
}

}  // namespace skylift::cli
