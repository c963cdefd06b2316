#pragma once
// What the user set for one photo in the window (or for every photo of a run on the terminal),
// laid over what the photo says about itself. Kept with the queue item, so it lives as long as
// the photo stays queued.
#include <optional>
#include <string>
#include <vector>

namespace skylift {

// Who may see a photo, on services that ask (Flickr). AccountDefault sends nothing, so that the
// account's own default applies.
enum class Privacy { AccountDefault, Public, Private, Friends, Family, FriendsAndFamily };

// Unset fields keep the photo's own value. A description set to "" sends none, even when the
// photo has one; a title set to "" counts as unset (a photo always has a title: its name).
struct PhotoEdits {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> tags;  // in place of the photo's keywords
  std::optional<Privacy> privacy;

  bool Empty() const { return !title && !description && !tags && !privacy; }
  bool operator==(const PhotoEdits&) const = default;
};

}  // namespace skylift
