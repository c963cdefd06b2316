#include "queue/PhotoDetails.h"

#include <ctime>

#include "settings/SettingsStore.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

// Each tag once, in the order first met; Flickr and most services fold letter case.
void AddTag(std::vector<std::string>& tags, std::string_view tag) {
  std::string t = Trim(tag);
  if (t.empty()) return;
  for (const std::string& have : tags)
    if (SameText(have, t)) return;
  tags.push_back(std::move(t));
}

std::vector<std::string> TagsOf(const PhotoMetadata& own, const PhotoEdits& edits,
                                const PhotoOptions& options) {
  std::vector<std::string> tags;
  for (const std::string& t : edits.tags ? *edits.tags : own.keywords) AddTag(tags, t);
  for (const std::string& t : options.addedTags) AddTag(tags, t);
  return tags;
}

// An edited title that is empty is no title: the next source is asked.
const std::string* EditedTitle(const PhotoEdits& edits, const PhotoOptions& options) {
  if (edits.title && !Trim(*edits.title).empty()) return &*edits.title;
  if (options.run.title && !Trim(*options.run.title).empty()) return &*options.run.title;
  return nullptr;
}

const std::string& DescriptionOf(const PhotoMetadata& own, const PhotoEdits& edits,
                                 const PhotoOptions& options) {
  if (edits.description) return *edits.description;
  if (options.run.description) return *options.run.description;
  return own.description;
}

bool ValidTime(const CaptureTime& t) {
  return t.year >= 1800 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 &&
         t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 60;
}

}  // namespace

std::string NameWithoutExtension(std::string_view fileName) {
  const size_t dot = fileName.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(fileName);
  return std::string(fileName.substr(0, dot));
}

int64_t CaptureSeconds(const CaptureTime& time) {
  if (!ValidTime(time)) return 0;
  std::tm tm{};
  tm.tm_year = time.year - 1900;
  tm.tm_mon = time.month - 1;
  tm.tm_mday = time.day;
  tm.tm_hour = time.hour;
  tm.tm_min = time.minute;
  tm.tm_sec = time.second;
  if (time.offsetMinutes) {
    const time_t utc = ::timegm(&tm);
    return static_cast<int64_t>(utc) - int64_t{*time.offsetMinutes} * 60;
  }
  tm.tm_isdst = -1;  // the camera's clock followed summer time, if the zone has one
  const time_t local = std::mktime(&tm);
  return local == static_cast<time_t>(-1) ? 0 : static_cast<int64_t>(local);
}

std::vector<std::string> ParseTagList(std::string_view text) {
  std::vector<std::string> tags;
  for (const std::string& part : SplitString(text, ',')) AddTag(tags, part);
  return tags;
}

std::string TagListText(const std::vector<std::string>& tags) {
  std::string out;
  for (const std::string& t : tags) {
    if (!out.empty()) out += ", ";
    out += t;
  }
  return out;
}

void ApplyPrivacy(Privacy privacy, PhotoFields& fields) {
  auto set = [&](bool pub, bool friends, bool family) {
    fields.isPublic = pub;
    fields.isFriend = friends;
    fields.isFamily = family;
  };
  switch (privacy) {
    case Privacy::AccountDefault:
      fields.isPublic.reset();
      fields.isFriend.reset();
      fields.isFamily.reset();
      break;
    case Privacy::Public:
      set(true, false, false);
      break;
    case Privacy::Private:
      set(false, false, false);
      break;
    case Privacy::Friends:
      set(false, true, false);
      break;
    case Privacy::Family:
      set(false, false, true);
      break;
    case Privacy::FriendsAndFamily:
      set(false, true, true);
      break;
  }
}

PhotoMetadata DescribedMetadata(const PhotoMetadata& own, const PhotoEdits& edits,
                                const PhotoOptions& options) {
  PhotoMetadata described = own;
  if (const std::string* title = EditedTitle(edits, options)) described.title = *title;
  described.description = DescriptionOf(own, edits, options);
  described.keywords = TagsOf(own, edits, options);
  // Edited tags replace the keywords, and with them the hierarchy they came from.
  if (edits.tags) described.keywordPaths.clear();
  return described;
}

PhotoFields DescribePhoto(const PhotoMetadata& own, std::string_view fileName, const PhotoEdits& edits,
                          const PhotoOptions& options) {
  PhotoFields fields;
  if (const std::string* title = EditedTitle(edits, options))
    fields.title = *title;
  else if (options.titleFrom == TitleSource::Metadata && !own.title.empty())
    fields.title = own.title;
  else
    fields.title = NameWithoutExtension(fileName);
  fields.description = DescriptionOf(own, edits, options);
  fields.tags = TagsOf(own, edits, options);
  ApplyPrivacy(edits.privacy ? *edits.privacy : options.run.privacy.value_or(Privacy::AccountDefault),
               fields);
  if (own.captureTime) fields.capturedAt = CaptureSeconds(*own.captureTime);
  // The most particular sidecar, the one laid over the others.
  if (!own.sidecars.empty()) fields.sidecarPath = own.sidecars.back();
  fields.safetyLevel = options.safetyLevel;
  fields.contentType = options.contentType;
  fields.hidden = options.hidden;
  return fields;
}

std::optional<StripLevel> StoredStripLevel(SettingsStore& settings) {
  if (settings.GetStripAllMetadata()) return StripLevel::AllButEssentials;
  switch (settings.GetStripLocation()) {
    case 1:
      return StripLevel::Position;
    case 2:
      return StripLevel::AllLocation;
    default:
      return std::nullopt;
  }
}

PhotoOptions LoadPhotoOptions(SettingsStore& settings) {
  PhotoOptions options;
  options.titleFrom = settings.GetTitleFrom() == 1 ? TitleSource::FileName : TitleSource::Metadata;
  options.strip = StoredStripLevel(settings);
  return options;
}

bool TakeLocationNote(SettingsStore& settings, ServiceKind service, const PhotoOptions& options) {
  if (options.strip) return false;
  const std::string name(ServiceName(service));
  if (name.empty()) return false;
  const std::string shown = settings.GetLocationNoteShown();
  for (const std::string& s : SplitString(shown, ','))
    if (SameText(Trim(s), name)) return false;
  settings.SetLocationNoteShown(shown.empty() ? name : shown + "," + name);
  return true;
}

}  // namespace skylift
