#pragma once
// The words of `upload` and `options` that say what travels with the photos: the title, the
// description and tags for the whole run, privacy, where titles come from, Flickr's further
// choices, and the location switches.
#include <set>
#include <string>

#include "Args.h"
#include "queue/PhotoDetails.h"

namespace skylift {
class SettingsStore;
}

namespace skylift::cli {

extern const char* const kPhotoUsage;  // the usage lines of `upload`
extern const char* const kPhotoHelp;   // what they do

const std::set<std::string>& PhotoValuedOptions();
const std::set<std::string>& PhotoFlags();

// Lays the run's words over `options` (the stored choices). False with the reason in `error`
// for a value that is none of those the option takes, or privacy options that cannot go
// together.
bool ReadPhotoArgs(const Args& args, PhotoOptions& options, std::string& error);

// `options`: --title-from name|metadata, --strip-location off|gps|all, --strip-metadata on|off.
extern const char* const kPhotoOptionsUsage;
const std::set<std::string>& PhotoStoredOptions();
// Checks them all first, then stores them (only checks without `settings`); false with the
// reason when one cannot be read, and nothing is stored.
bool StorePhotoOptions(const Args& args, SettingsStore* settings, std::string& error);
// The stored choices, one line each.
std::string PhotoOptionsText(SettingsStore& settings);

}  // namespace skylift::cli
