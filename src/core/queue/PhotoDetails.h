#pragma once
// What travels with a photo: its own description (metadata/), the user's edits of it, and the
// run's choices, made into the fields a service is sent (PhotoFields) and the description a
// converted copy keeps.
//
// Which value wins, for each field:
// - title: the photo's edit, the run's title, the photo's own title (unless titles come from
//   file names), else the queued name without its extension;
// - description: the photo's edit, the run's description, the photo's own;
// - tags: the photo's edited tags, else its keywords; then the run's added tags;
// - privacy: the photo's edit, else the run's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/AccountList.h"
#include "accounts/ServiceSession.h"
#include "metadata/PhotoMetadata.h"
#include "metadata/StripLevel.h"
#include "queue/PhotoEdits.h"

namespace skylift {

class SettingsStore;

// Where a photo's title comes from. The numbers are stored in the settings ("TitleFrom").
enum class TitleSource { Metadata = 0, FileName = 1 };

// The run's choices, the same for every photo.
struct PhotoOptions {
  TitleSource titleFrom = TitleSource::Metadata;
  PhotoEdits run;                      // title, description and privacy for every photo (not tags)
  std::vector<std::string> addedTags;  // added to every photo's tags
  // What the sent copies leave out: unset sends the metadata as it is.
  std::optional<StripLevel> strip;
  // Flickr's further choices (see PhotoFields); unset: not sent.
  std::optional<int> safetyLevel;
  std::optional<int> contentType;
  std::optional<bool> hidden;
};

// The photo's own description with the edits and the run's choices laid over it: what a
// converted copy keeps. The keywords are the tags that will be sent.
PhotoMetadata DescribedMetadata(const PhotoMetadata& own, const PhotoEdits& edits,
                                const PhotoOptions& options);

// The fields a service gets for a photo queued under `fileName`.
PhotoFields DescribePhoto(const PhotoMetadata& own, std::string_view fileName, const PhotoEdits& edits,
                          const PhotoOptions& options);

// "IMG_0001.jpg" -> "IMG_0001"; a name that is nothing but its extension (".jpg") stays whole.
std::string NameWithoutExtension(std::string_view fileName);

// The capture time as seconds since 1970 (UTC). A time without an offset is the camera's wall
// clock, taken in this machine's time zone. 0 when the time cannot be one.
int64_t CaptureSeconds(const CaptureTime& time);

// The tags typed as one text, separated by commas: trimmed, empty ones dropped, each once
// (letter case does not count). TagListText is the way back.
std::vector<std::string> ParseTagList(std::string_view text);
std::string TagListText(const std::vector<std::string>& tags);

// Privacy as Flickr's three flags (unset for AccountDefault).
void ApplyPrivacy(Privacy privacy, PhotoFields& fields);

// The stored choices: the title source ("TitleFrom") and the location switches
// ("StripLocation": 0 off, 1 the position, 2 every location field; "StripAllMetadata").
PhotoOptions LoadPhotoOptions(SettingsStore& settings);
std::optional<StripLevel> StoredStripLevel(SettingsStore& settings);

// Whether the one-time note that photos keep their position is due before a run to `service`:
// the location switch is off and the note was never shown for that service. Marks it shown.
bool TakeLocationNote(SettingsStore& settings, ServiceKind service, const PhotoOptions& options);

}  // namespace skylift
