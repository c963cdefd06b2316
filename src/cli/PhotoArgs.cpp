#include "PhotoArgs.h"

#include <utility>
#include <vector>

#include "settings/SettingsStore.h"

namespace skylift::cli {

const char* const kPhotoUsage =
    "                          [--title TEXT] [--description TEXT] [--tags TAG,TAG...]\n"
    "                          [--public|--private|--friends|--family] [--title-from name|metadata]\n"
    "                          [--strip-location] [--strip-places] [--strip-metadata]\n"
    "                          [--safety safe|moderate|restricted]\n"
    "                          [--content-type photo|screenshot|other] [--hidden]\n";

const char* const kPhotoHelp =
    "Each photo goes with its own title, description, keywords and capture time (XMP, IPTC, EXIF\n"
    "and .xmp sidecars). --title and --description replace them for every photo of the run,\n"
    "--tags adds tags to every photo. --public, --private, --friends, --family (the last two\n"
    "together: friends and family) set who may see the photos; without them the account's\n"
    "default applies. --title-from name takes every title from the file name instead of the\n"
    "photo's own title. --strip-location removes the GPS position from what is sent, also from\n"
    "files sent at their original size (their picture bytes stay untouched), --strip-places the\n"
    "place names (city, country, ...) as well, --strip-metadata everything but the capture date,\n"
    "orientation and colour profile. --safety, --content-type and --hidden (kept out of public\n"
    "searches) are sent to Flickr when it is signed in with OAuth. The options command stores\n"
    "defaults for --title-from and the location switches.\n";

const char* const kPhotoOptionsUsage =
    "                           [--title-from name|metadata] [--strip-location off|gps|all]\n"
    "                           [--strip-metadata on|off]\n";

namespace {

using Choices = std::vector<std::pair<std::string, int>>;

// The number a word stands for; false when it is none of the choices.
bool Choose(const Args& args, const std::string& option, const Choices& choices, std::optional<int>& out,
            std::string& error) {
  const std::optional<std::string> v = args.Value(option);
  if (!v) return true;
  for (const auto& [word, number] : choices)
    if (*v == word) {
      out = number;
      return true;
    }
  std::string list;
  for (const auto& c : choices) list += (list.empty() ? "" : ", ") + c.first;
  error = "--" + option + " takes " + list;
  return false;
}

const Choices kTitleFrom = {{"metadata", static_cast<int>(TitleSource::Metadata)},
                            {"name", static_cast<int>(TitleSource::FileName)}};

}  // namespace

const std::set<std::string>& PhotoValuedOptions() {
  static const std::set<std::string> kValued = {"title",      "description", "tags",
                                                "title-from", "safety",      "content-type"};
  return kValued;
}

const std::set<std::string>& PhotoFlags() {
  static const std::set<std::string> kFlags = {"public",         "private",      "friends",        "family",
                                               "strip-location", "strip-places", "strip-metadata", "hidden"};
  return kFlags;
}

bool ReadPhotoArgs(const Args& args, PhotoOptions& options, std::string& error) {
  std::optional<int> titleFrom, safety, contentType;
  if (!Choose(args, "title-from", kTitleFrom, titleFrom, error) ||
      !Choose(args, "safety", {{"safe", 1}, {"moderate", 2}, {"restricted", 3}}, safety, error) ||
      !Choose(args, "content-type", {{"photo", 1}, {"screenshot", 2}, {"other", 3}}, contentType, error))
    return false;

  const bool pub = args.Has("public"), priv = args.Has("private");
  const bool friends = args.Has("friends"), family = args.Has("family");
  if (int(pub) + int(priv) + int(friends || family) > 1) {
    error = "--public, --private and --friends/--family cannot go together";
    return false;
  }
  if (pub) options.run.privacy = Privacy::Public;
  if (priv) options.run.privacy = Privacy::Private;
  if (friends || family)
    options.run.privacy = friends && family ? Privacy::FriendsAndFamily
                          : friends         ? Privacy::Friends
                                            : Privacy::Family;

  if (titleFrom) options.titleFrom = static_cast<TitleSource>(*titleFrom);
  if (auto t = args.Value("title")) options.run.title = *t;
  if (auto d = args.Value("description")) options.run.description = *d;
  if (auto t = args.Value("tags")) options.addedTags = ParseTagList(*t);
  if (safety) options.safetyLevel = safety;
  if (contentType) options.contentType = contentType;
  if (args.Has("hidden")) options.hidden = true;

  // The strongest switch named wins over the stored one.
  if (args.Has("strip-metadata"))
    options.strip = StripLevel::AllButEssentials;
  else if (args.Has("strip-places") && options.strip != StripLevel::AllButEssentials)
    options.strip = StripLevel::AllLocation;
  else if (args.Has("strip-location") && !options.strip)
    options.strip = StripLevel::Position;
  return true;
}

const std::set<std::string>& PhotoStoredOptions() {
  static const std::set<std::string> kStored = {"title-from", "strip-location", "strip-metadata"};
  return kStored;
}

bool StorePhotoOptions(const Args& args, SettingsStore* settings, std::string& error) {
  std::optional<int> titleFrom, location, all;
  if (!Choose(args, "title-from", kTitleFrom, titleFrom, error) ||
      !Choose(args, "strip-location", {{"off", 0}, {"gps", 1}, {"all", 2}}, location, error) ||
      !Choose(args, "strip-metadata", {{"off", 0}, {"on", 1}}, all, error))
    return false;
  if (settings == nullptr) return true;
  if (titleFrom) settings->SetTitleFrom(*titleFrom);
  if (location) settings->SetStripLocation(*location);
  if (all) settings->SetStripAllMetadata(*all == 1);
  return true;
}

std::string PhotoOptionsText(SettingsStore& settings) {
  const int location = settings.GetStripLocation();
  return std::string("titles from: ") + (settings.GetTitleFrom() == 1 ? "name" : "metadata") +
         "\nstrip location: " +
         (location == 1   ? "gps"
          : location == 2 ? "all"
                          : "off") +
         "\nstrip metadata: " + (settings.GetStripAllMetadata() ? "on" : "off") + "\n";
}

}  // namespace skylift::cli
