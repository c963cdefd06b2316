#include "services/immich/ImmichChecksums.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "app/AtomicFile.h"
#include "app/Paths.h"
#include "text/Digest.h"

namespace skylift {
namespace {

// Far above a full store (about 80 bytes a line).
constexpr size_t kMaxStoreBytes = size_t{64} << 20;
constexpr const char* kHeader = "skylift immich checksums 1\n";

bool IsSha1Hex(const std::string& s) {
  if (s.size() != 40) return false;
  for (const char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool ToNumber(const std::string& s, uint64_t& out) {
  if (s.empty() || s.size() > 20 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  out = std::strtoull(s.c_str(), nullptr, 10);
  return errno == 0;
}

}  // namespace

bool ImmichChecksums::Identity::operator<(const Identity& o) const {
  return std::tie(dev, ino, size, mtimeNs) < std::tie(o.dev, o.ino, o.size, o.mtimeNs);
}

ImmichChecksums::ImmichChecksums(std::string file) : file_(std::move(file)) {}

bool ImmichChecksums::IdentityOf(int fd, Identity& out) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  out.dev = static_cast<uint64_t>(st.st_dev);
  out.ino = static_cast<uint64_t>(st.st_ino);
  out.size = static_cast<uint64_t>(st.st_size);
  out.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

// Lines "sha1 dev ino size mtime_ns"; what does not read so is passed over.
void ImmichChecksums::ParseInto(const std::string& text, std::map<Identity, Entry>& into) {
  if (text.compare(0, std::strlen(kHeader), kHeader) != 0) return;
  size_t at = std::strlen(kHeader);
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // a last line cut short
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    std::string field[5];
    size_t n = 0, p = 0;
    while (n < 5 && p <= line.size()) {
      const size_t sp = line.find(' ', p);
      field[n++] = line.substr(p, sp == std::string::npos ? std::string::npos : sp - p);
      if (sp == std::string::npos) break;
      p = sp + 1;
    }
    Identity id;
    uint64_t mtime = 0;
    if (n != 5 || !IsSha1Hex(field[0]) || !ToNumber(field[1], id.dev) || !ToNumber(field[2], id.ino) ||
        !ToNumber(field[3], id.size) || !ToNumber(field[4], mtime))
      continue;
    id.mtimeNs = static_cast<int64_t>(mtime);
    into.emplace(id, Entry{field[0], 0});
  }
}

void ImmichChecksums::LoadLocked() {
  if (loaded_) return;
  loaded_ = true;
  if (file_.empty()) return;
  const SmallFileRead read = ReadSmallFile(file_, kMaxStoreBytes);
  if (read.status == SmallFileRead::Status::Ok) ParseInto(read.bytes, entries_);
}

std::string ImmichChecksums::Of(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("Cannot read " + path + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  Identity id;
  const bool known = IdentityOf(fd, id);
  if (known) {
    std::lock_guard lock(mutex_);
    LoadLocked();
    const auto it = entries_.find(id);
    if (it != entries_.end()) {
      it->second.used = ++clock_;
      return it->second.sha1;
    }
  }
  std::string sha1 = HexOf(DigestOfDescriptor(fd, DigestAlgorithm::Sha1, path));
  // Remembered only when the file did not change while it was read.
  Identity after;
  if (known && IdentityOf(fd, after) && !(id < after) && !(after < id)) {
    std::lock_guard lock(mutex_);
    entries_[id] = Entry{sha1, ++clock_};
    changed_ = true;
  }
  return sha1;
}

std::vector<std::string> ImmichChecksums::OfAll(const std::vector<std::string>& paths, size_t threads,
                                                std::vector<std::string>* errors) {
  std::vector<std::string> out(paths.size());
  if (errors) errors->assign(paths.size(), {});
  std::atomic<size_t> next{0};
  const auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < paths.size();) {
      try {
        out[i] = Of(paths[i]);
      } catch (const std::exception& e) {
        if (errors) (*errors)[i] = e.what();
      }
    }
  };
  threads = std::clamp<size_t>(threads, 1, 8);
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads && t < paths.size(); ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  return out;
}

bool ImmichChecksums::Save(std::string& error) {
  std::lock_guard lock(mutex_);
  if (file_.empty() || !changed_) return true;
  // What other processes wrote meanwhile stays, behind this process's own entries.
  std::map<Identity, Entry> merged;
  const SmallFileRead read = ReadSmallFile(file_, kMaxStoreBytes);
  if (read.status == SmallFileRead::Status::Ok) ParseInto(read.bytes, merged);
  for (const auto& [id, e] : entries_) {
    Entry& m = merged[id];
    m.sha1 = e.sha1;
    m.used = e.used;
  }
  std::vector<std::pair<const Identity*, const Entry*>> order;
  order.reserve(merged.size());
  for (const auto& [id, e] : merged) order.emplace_back(&id, &e);
  if (order.size() > kMaxEntries) {
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.second->used > b.second->used; });
    order.resize(kMaxEntries);
  }
  std::string text = kHeader;
  for (const auto& [id, e] : order)
    text += e->sha1 + ' ' + std::to_string(id->dev) + ' ' + std::to_string(id->ino) + ' ' +
            std::to_string(id->size) + ' ' + std::to_string(id->mtimeNs) + '\n';
  if (!MakeDirs(FolderOf(file_), 0700)) {
    error = "cannot create the folder of " + file_ + ": " + std::strerror(errno);
    return false;
  }
  if (!ReplaceFileAtomically(file_, ".tmp-", text, error)) return false;
  changed_ = false;
  return true;
}

}  // namespace skylift
