#include "queue/DetailsEdit.h"

#include <optional>

#include "queue/PhotoDetails.h"

namespace skylift {
namespace {

std::optional<std::string> TextOf(const PhotoEdits& e, DetailField field) {
  switch (field) {
    case DetailField::Title:
      return e.title;
    case DetailField::Description:
      return e.description;
    case DetailField::Tags:
      if (e.tags) return TagListText(*e.tags);
      return std::nullopt;
  }
  return std::nullopt;
}

template <class T>
void Merge(const std::optional<T>& v, bool first, std::optional<T>& shared, bool& differs) {
  if (first)
    shared = v;
  else if (shared != v)
    differs = true;
}

}  // namespace

ShownDetails DetailsOf(const FileQueue& queue, const std::vector<uint64_t>& ids) {
  ShownDetails shown;
  std::optional<std::string> text[3];
  std::optional<Privacy> privacy;
  for (const uint64_t id : ids) {
    const int64_t index = queue.IndexOfId(id);
    if (index < 0) continue;
    const QueueItem& item = queue.Item(static_cast<size_t>(index));
    const bool first = shown.count++ == 0;
    ShownDetails::Text* fields[3] = {&shown.title, &shown.description, &shown.tags};
    for (int f = 0; f < 3; ++f) Merge(TextOf(item.edits, DetailField(f)), first, text[f], fields[f]->differs);
    Merge(item.edits.privacy, first, privacy, shown.privacyDiffers);
    if (first) {
      shown.path = item.sourcePath;
      shown.fileName = item.displayName;
    }
  }
  ShownDetails::Text* fields[3] = {&shown.title, &shown.description, &shown.tags};
  for (int f = 0; f < 3; ++f)
    if (!fields[f]->differs) fields[f]->value = text[f].value_or("");
  if (!shown.privacyDiffers) shown.privacy = privacy.value_or(Privacy::AccountDefault);
  if (shown.count != 1) shown.path.clear(), shown.fileName.clear();
  return shown;
}

void EditDetail(FileQueue& queue, const std::vector<uint64_t>& ids, DetailField field,
                const std::string& text) {
  for (const uint64_t id : ids) {
    const int64_t index = queue.IndexOfId(id);
    if (index < 0) continue;
    PhotoEdits edits = queue.Item(static_cast<size_t>(index)).edits;
    const bool clear = text.empty();
    switch (field) {
      case DetailField::Title:
        edits.title = clear ? std::nullopt : std::optional<std::string>(text);
        break;
      case DetailField::Description:
        edits.description = clear ? std::nullopt : std::optional<std::string>(text);
        break;
      case DetailField::Tags:
        edits.tags = clear ? std::nullopt : std::optional<std::vector<std::string>>(ParseTagList(text));
        break;
    }
    queue.SetEdits(static_cast<size_t>(index), std::move(edits));
  }
}

void EditPrivacy(FileQueue& queue, const std::vector<uint64_t>& ids, Privacy privacy) {
  for (const uint64_t id : ids) {
    const int64_t index = queue.IndexOfId(id);
    if (index < 0) continue;
    PhotoEdits edits = queue.Item(static_cast<size_t>(index)).edits;
    edits.privacy = privacy == Privacy::AccountDefault ? std::nullopt : std::optional<Privacy>(privacy);
    queue.SetEdits(static_cast<size_t>(index), std::move(edits));
  }
}

}  // namespace skylift
