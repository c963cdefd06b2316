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
    std::string(
        "usage: skylift-cli options [--size original|1600|1024|640|PIXELS]\n"
        "                           [--immich-size original|1600|1024|640|PIXELS] [--jobs N]\n") +
    kPhotoOptionsUsage +
    "Shows or stores the size to which images are reduced before they are sent (--immich-size:\n"
    "for Immich accounts, original unless chosen otherwise), how many files an upload prepares at\n"
    "once (0: one per core), where titles come from, and what the sent copies leave out: the GPS\n"
    "position (gps), every location field (all), all metadata but the capture date, orientation\n"
    "and colour profile (--strip-metadata on).\n";

}  // namespace

int CmdOptions(App& app, const std::vector<std::string>& words) {
  Args args;
  std::set<std::string> valued = {"size", "immich-size", "jobs"};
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
  std::optional<int32_t> sizes[2];
  const char* const names[2] = {"size", "immich-size"};
  for (int k = 0; k < 2; ++k) {
    if (auto s = args.Value(names[k])) {
      sizes[k] = ParseSizeArgument(*s);
      if (*sizes[k] == -2) {
        std::cerr << "skylift-cli: --" << names[k]
                  << " takes original, 1600, 1024, 640 or a number of pixels up to 5000\n";
        return kExitUsage;
      }
    }
  }
  if (!InitApp(app, args)) return kExitUsage;
  SettingsStore settings;
  SizeChoice size[2];
  const SizeFor which[2] = {SizeFor::Services, SizeFor::OwnServer};
  for (int k = 0; k < 2; ++k) {
    size[k].Load(settings, which[k]);
    if (!sizes[k]) continue;
    bool item = false;
    for (size_t i = 0; i < SizeChoice::kItemSizes.size(); ++i)
      if (SizeChoice::kItemSizes[i] == *sizes[k]) {
        size[k].SelectItem(static_cast<int>(i));
        item = true;
      }
    if (!item) size[k].SetText(std::to_string(*sizes[k]));
    size[k].CheckDefaultSize(settings, which[k]);
  }
  if (jobs) settings.SetUploadJobs(*jobs);
  std::string unused;
  StorePhotoOptions(args, &settings, unused);  // checked above
  std::cout << Lang("ALS_DEF_FILE_SIZE") << ": " << size[0].Text() << "\n";
  std::cout << Lang("ALS_IMMICH_FILE_SIZE") << ": " << size[1].Text() << "\n";
  const int stored = settings.GetUploadJobs();
  std::cout << "jobs: " << stored << (stored == 0 ? " (one per core)" : "") << "\n";
  std::cout << PhotoOptionsText(settings);
  return kExitOk;
}

}  // namespace skylift::cli
