#include "queue/QueueStore.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/AtomicFile.h"
#include "app/Paths.h"
#include "text/Digest.h"

namespace skylift {
namespace {

using Json = nlohmann::json;

constexpr const char* kFormatKey = "skylift_queue";
constexpr size_t kMaxStoreBytes = size_t(1) << 30;

// File names are bytes, not always UTF-8, and JSON holds only UTF-8: a name that is not goes as
// Base64 under "<key>_b64", so it comes back byte for byte.
void PutText(Json& obj, const char* key, const std::string& value) {
  try {
    Json probe = value;
    (void)probe.dump();
    obj[key] = std::move(probe);
  } catch (const Json::exception&) {
    obj[std::string(key) + "_b64"] = Base64Encode(value);
  }
}

bool GetText(const Json& obj, const char* key, std::string& out) {
  const auto it = obj.find(key);
  if (it != obj.end() && it->is_string()) {
    out = it->get<std::string>();
    return true;
  }
  const auto b64 = obj.find(std::string(key) + "_b64");
  return b64 != obj.end() && b64->is_string() && Base64Decode(b64->get<std::string>(), out);
}

template <class T>
T Number(const Json& obj, const char* key, T fallback) {
  const auto it = obj.find(key);
  return it != obj.end() && it->is_number_integer() ? it->get<T>() : fallback;
}

bool Flag(const Json& obj, const char* key) {
  const auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// Stored as words, so that the file does not hang on the enumeration's order.
constexpr std::pair<Privacy, const char*> kPrivacyWords[] = {
    {Privacy::AccountDefault, "default"}, {Privacy::Public, "public"},
    {Privacy::Private, "private"},        {Privacy::Friends, "friends"},
    {Privacy::Family, "family"},          {Privacy::FriendsAndFamily, "friends_family"},
};

bool IsUtf8Json(const std::string& value) {
  try {
    (void)Json(value).dump();
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

Json EditsObject(const PhotoEdits& edits) {
  Json obj = Json::object();
  if (edits.title) PutText(obj, "title", *edits.title);
  if (edits.description) PutText(obj, "description", *edits.description);
  if (edits.tags) {
    const bool utf8 = std::all_of(edits.tags->begin(), edits.tags->end(), IsUtf8Json);
    Json tags = Json::array();
    for (const std::string& tag : *edits.tags) tags.push_back(utf8 ? tag : Base64Encode(tag));
    obj[utf8 ? "tags" : "tags_b64"] = std::move(tags);
  }
  if (edits.privacy)
    for (const auto& [privacy, word] : kPrivacyWords)
      if (privacy == *edits.privacy) obj["privacy"] = word;
  return obj;
}

bool Present(const Json& obj, const char* key) {
  return obj.contains(key) || obj.contains(std::string(key) + "_b64");
}

bool GetTags(const Json& obj, std::vector<std::string>& out) {
  const auto plain = obj.find("tags");
  const bool b64 = plain == obj.end();
  const auto it = b64 ? obj.find("tags_b64") : plain;
  if (it == obj.end() || !it->is_array()) return false;
  for (const Json& tag : *it) {
    if (!tag.is_string()) return false;
    const std::string stored = tag.get<std::string>();
    std::string text;
    if (!b64)
      text = stored;
    else if (!Base64Decode(stored, text))
      return false;
    out.push_back(std::move(text));
  }
  return true;
}

// Each field on its own: one that cannot be read is lost alone, never the item. False when
// something was lost.
bool EditsOf(const Json& line, PhotoEdits& edits) {
  const auto it = line.find("edits");
  if (it == line.end()) return true;
  if (!it->is_object()) return false;
  const Json& obj = *it;
  bool whole = true;
  for (auto [key, field] :
       {std::pair{"title", &PhotoEdits::title}, std::pair{"description", &PhotoEdits::description}}) {
    if (!Present(obj, key)) continue;
    std::string text;
    if (GetText(obj, key, text))
      edits.*field = std::move(text);
    else
      whole = false;
  }
  if (Present(obj, "tags")) {
    std::vector<std::string> tags;
    if (GetTags(obj, tags))
      edits.tags = std::move(tags);
    else
      whole = false;
  }
  if (const auto p = obj.find("privacy"); p != obj.end()) {
    const std::string stored = p->is_string() ? p->get<std::string>() : std::string();
    const auto known = std::find_if(std::begin(kPrivacyWords), std::end(kPrivacyWords),
                                    [&](const auto& entry) { return stored == entry.second; });
    if (known != std::end(kPrivacyWords))
      edits.privacy = known->first;
    else
      whole = false;
  }
  return whole;
}

std::string ItemLine(const QueueItem& item) {
  Json obj = Json::object();
  PutText(obj, "path", item.sourcePath);
  if (item.displayName != ExtractFileName(item.sourcePath)) PutText(obj, "name", item.displayName);
  obj["size"] = item.roundedSize;
  if (item.uploaded) obj["uploaded"] = true;
  if (item.identity.Known()) {
    obj["dev"] = item.identity.device;
    obj["ino"] = item.identity.inode;
    obj["bytes"] = item.identity.size;
    obj["mtime"] = item.identity.mtimeNs;
    if (item.identity.link) obj["link"] = true;
  }
  if (item.takenRead) {
    obj["taken_read"] = true;
    if (!item.takenAt.empty()) obj["taken"] = item.takenAt;
  }
  if (!item.edits.Empty()) obj["edits"] = EditsObject(item.edits);
  return obj.dump();
}

// False when the line cannot be an item; `editsWhole` false when some of its edits were lost.
bool ItemOfLine(std::string_view line, QueueItem& item, bool& editsWhole) {
  const Json obj = Json::parse(line, nullptr, false);
  if (!obj.is_object() || !GetText(obj, "path", item.sourcePath) || item.sourcePath.empty() ||
      item.sourcePath[0] != '/')
    return false;
  if (!GetText(obj, "name", item.displayName) || item.displayName.empty())
    item.displayName = ExtractFileName(item.sourcePath);
  // The display name may differ from the file's (a copy added under a new name) but never
  // names another folder.
  if (item.displayName.find('/') != std::string::npos) return false;
  item.folder = ExtractFileDir(item.sourcePath);
  item.roundedSize = std::max<int64_t>(2048, Number<int64_t>(obj, "size", 2048));
  item.uploaded = Flag(obj, "uploaded");
  item.identity.device = Number<uint64_t>(obj, "dev", 0);
  item.identity.inode = Number<uint64_t>(obj, "ino", 0);
  item.identity.size = Number<int64_t>(obj, "bytes", -1);
  item.identity.mtimeNs = Number<int64_t>(obj, "mtime", 0);
  item.identity.link = Flag(obj, "link");
  item.takenRead = Flag(obj, "taken_read");
  GetText(obj, "taken", item.takenAt);
  editsWhole = EditsOf(obj, item.edits);
  return true;
}

}  // namespace

std::string QueueStorePath() { return UserDataHome() + "/Corvane/CSkylift/queue.jsonl"; }

std::string QueueStoreText(const std::vector<QueueItem>& items) {
  std::string out = Json{{kFormatKey, kQueueStoreVersion}}.dump();
  out += '\n';
  for (const QueueItem& item : items) {
    out += ItemLine(item);
    out += '\n';
  }
  return out;
}

KeptQueue ParseQueueStore(std::string_view text) {
  KeptQueue kept;
  size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    if (first) {
      first = false;
      const Json head = Json::parse(line, nullptr, false);
      const auto v = head.is_object() ? head.find(kFormatKey) : head.end();
      if (v == head.end() || !v->is_number_integer()) {
        kept.unreadable = 1;
        kept.message = "the kept queue is not in a form this program reads";
        return kept;
      }
      continue;  // a newer version's lines are read for the keys this one knows
    }
    QueueItem item;
    bool editsWhole = true;
    if (ItemOfLine(line, item, editsWhole)) {
      kept.items.push_back(std::move(item));
      kept.editsLost += !editsWhole;
    } else {
      ++kept.unreadable;
    }
  }
  if (kept.unreadable > 0)
    kept.message = std::to_string(kept.unreadable) + " entries of the kept queue could not be read";
  if (kept.editsLost > 0)
    kept.message += (kept.message.empty() ? "" : "; ") + std::string("the edits of ") +
                    std::to_string(kept.editsLost) + " entries of the kept queue could not all be read";
  return kept;
}

KeptQueue LoadQueueStore(const std::string& path) {
  const SmallFileRead read = ReadSmallFile(path, kMaxStoreBytes);
  if (read.status == SmallFileRead::Status::Missing) return {};
  KeptQueue kept;
  if (read.status == SmallFileRead::Status::Ok) {
    kept = ParseQueueStore(read.bytes);
  } else {
    kept.unreadable = 1;
    kept.message = "the kept queue could not be read";
  }
  if ((kept.unreadable > 0 || kept.editsLost > 0) && read.status != SmallFileRead::Status::NotRegular) {
    // Kept for a person to look at; the next save starts a clean file.
    const AsideResult aside = MoveAside(path, TimedAside(path, ".damaged"), AsideMode::Move);
    if (aside.status == AsideResult::Status::Kept) {
      kept.keptAt = aside.keptAt;
      kept.message += "; the file is kept as " + aside.keptAt;
    }
  }
  for (QueueItem& item : kept.items) {
    struct stat st {};
    item.missing = ::stat(item.sourcePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode);
    kept.missing += item.missing;
  }
  return kept;
}

bool SaveQueueStore(const std::string& path, const std::vector<QueueItem>& items, std::string& error) {
  const std::string folder = FolderOf(path);
  if (!MakeDirs(folder)) {
    error = "cannot make the folder " + folder;
    return false;
  }
  // One writer at a time; under the lock, a temporary file left by one that died is swept.
  FileLock lock;
  LockWait wait;
  wait.timeout = std::chrono::seconds(10);
  if (lock.Take(path + ".lock", FileLock::On::LockFile, wait, error) != FileLock::Result::Taken) return false;
  RemoveStaleTemps(path, TempNames{{".tmp-"}, {}, false});
  return ReplaceFileAtomically(path, ".tmp-", QueueStoreText(items), error);
}

QueueSaver::QueueSaver(std::string path) : path_(std::move(path)), worker_([this] { Work(); }) {}

QueueSaver::~QueueSaver() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void QueueSaver::Save(std::vector<QueueItem> items) {
  {
    std::lock_guard lock(mutex_);
    waiting_ = std::move(items);
  }
  wake_.notify_all();
}

std::string QueueSaver::Flush() {
  std::unique_lock lock(mutex_);
  written_.wait(lock, [this] { return !waiting_ && !writing_; });
  return lastError_;
}

size_t QueueSaver::Written() const {
  std::lock_guard lock(mutex_);
  return count_;
}

void QueueSaver::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || waiting_; });
    if (!waiting_) return;  // stopping, nothing left
    std::vector<QueueItem> items = std::move(*waiting_);
    waiting_.reset();
    writing_ = true;
    lock.unlock();
    std::string error;
    const bool ok = SaveQueueStore(path_, items, error);
    items.clear();
    lock.lock();
    writing_ = false;
    ++count_;
    lastError_ = ok ? std::string() : error;
    written_.notify_all();
  }
}

}  // namespace skylift
