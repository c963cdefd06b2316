#pragma once
// The details pane's side without drawing: what it shows for the photos selected in the queue,
// and an edit of one field laid on all of them. Photos are named by their queue item ids, so an
// edit still lands on the right ones after the queue changed; ids no longer queued are passed
// over.
#include <cstdint>
#include <string>
#include <vector>

#include "queue/FileQueue.h"
#include "queue/PhotoEdits.h"

namespace skylift {

struct ShownDetails {
  size_t count = 0;  // photos shown (those of the ids still queued)
  // The edited value the photos share, empty when none is edited or they differ; `differs` when
  // the photos do not all have the same edit (one edited, another not, counts).
  struct Text {
    std::string value;
    bool differs = false;
  } title, description, tags;
  Privacy privacy = Privacy::AccountDefault;
  bool privacyDiffers = false;
  // With one photo: its file and the name it is queued under (its own values are read from it).
  std::string path, fileName;
};
ShownDetails DetailsOf(const FileQueue& queue, const std::vector<uint64_t>& ids);

enum class DetailField { Title, Description, Tags };

// Sets the field for every photo; an empty text takes the edit back (the photo's own value
// holds again). Tags are typed separated by commas.
void EditDetail(FileQueue& queue, const std::vector<uint64_t>& ids, DetailField field,
                const std::string& text);
// AccountDefault takes the edit back.
void EditPrivacy(FileQueue& queue, const std::vector<uint64_t>& ids, Privacy privacy);

}  // namespace skylift
