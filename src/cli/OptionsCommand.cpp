// skylift-cli options: the stored size, the number of files prepared at once, where titles come
// from and the location switches.
#include <iostream>

#include "CommandSupport.h"
#include "PhotoArgs.h"
#include "settings/LanguageTables.h"
#include "settings/SettingsStore.h"
#include "settings/SizeChoice.h"

namespace skylift::cli {
namespace {

const std::string kOptionsHelp =
    std::string("usage: skylift-cli options [--size original|1600|1024|640|PIXELS] [--jobs N]\n") +
    kPhotoOptionsUsage +
    "Shows or stores the size to which images are reduced before they are sent, how many files an\n"
    "upload prepares at once (0: one per core), where titles come from, and what the sent copies\n"
    "leave out: the GPS position (gps), every location field (all), all metadata but the capture\n"
    "date, orientation and colour profile (--strip-metadata on).\n";

}  // namespace

int CmdOptions(App& app, const std::vector<std::string>& words) {
  Args args;
  std::set<std::string> valued = {"size", "jobs"};
  valued.insert(PhotoStoredOptions().begin(), PhotoStoredOptions().end());
  if (!Parse(words, valued, {}, args, kOptionsHelp.c_str())) return kExitUsage;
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
  if (std::string why; !StorePhotoOptions(args, nullptr, why)) {
    std::cerr << "skylift-cli: " << why << "\n";
    return kExitUsage;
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
  std::string unused;
  StorePhotoOptions(args, &settings, unused);  // checked above
  std::cout << Lang("ALS_DEF_FILE_SIZE") << ": " << size.Text() << "\n";
  const int stored = settings.GetUploadJobs();
  std::cout << "jobs: " << stored << (stored == 0 ? " (one per core)" : "") << "\n";
  std::cout << PhotoOptionsText(settings);
  return kExitOk;
}

}  // namespace skylift::cli
