#include "Storage.h"

#include <unistd.h>

#include <filesystem>

#include "SandboxText.h"
#include "text/Digest.h"

namespace fs = std::filesystem;

namespace skylift::sandbox {

bool IsSafeSegment(std::string_view s) {
  if (s.empty() || s.size() > 128 || s == "." || s == "..") return false;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == '/' || c == '\\') return false;
  }
  return true;
}

std::string SafeFileName(std::string_view name) {
  const size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name = name.substr(cut + 1);
  std::string r;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    r += (u < 0x20 || u == 0x7f) ? '_' : c;
  }
  if (r.size() > 150) r.resize(150);
  // A cut may leave half a UTF-8 sequence; drop continuation bytes left hanging at the end.
  while (!r.empty() && (static_cast<unsigned char>(r.back()) & 0xC0) == 0x80) r.pop_back();
  if (!r.empty() && (static_cast<unsigned char>(r.back()) & 0xC0) == 0xC0) r.pop_back();
  if (r.empty() || r == "." || r == "..") r = "photo";
  return r;
}

Storage::Storage(std::string root) : root_(std::move(root)) {}

std::string Storage::Dir(const std::string& service, const std::string& user,
                         const std::string& album) const {
  return root_ + "/" + service + "/" + user + "/" + album;
}

AlbumView* Storage::FindAlbum(const std::string& service, const std::string& user, const std::string& album) {
  for (auto& s : services_) {
    if (s.name != service) continue;
    for (auto& u : s.users) {
      if (u.name != user) continue;
      for (auto& a : u.albums)
        if (a.id == album) return &a;
    }
  }
  return nullptr;
}

AlbumView& Storage::EnsureAlbum(const std::string& service, const std::string& user,
                                const std::string& album) {
  if (AlbumView* a = FindAlbum(service, user, album)) return *a;
  ServiceView* s = nullptr;
  for (auto& x : services_)
    if (x.name == service) s = &x;
  if (!s) s = &services_.emplace_back(ServiceView{service, {}});
  UserView* u = nullptr;
  for (auto& x : s->users)
    if (x.name == user) u = &x;
  if (!u) u = &s->users.emplace_back(UserView{user, {}});
  return u->albums.emplace_back(AlbumView{album, album, {}});
}

bool Storage::SetAlbum(const std::string& service, const std::string& user, const std::string& album,
                       const std::string& title, std::string& error) {
  if (!IsSafeSegment(service) || !IsSafeSegment(user) || !IsSafeSegment(album)) {
    error = "unsafe album path";
    return false;
  }
  std::error_code ec;
  fs::create_directories(Dir(service, user, album), ec);
  if (ec) {
    error = "cannot create album folder: " + ec.message();
    return false;
  }
  std::lock_guard lock(mutex_);
  EnsureAlbum(service, user, album).title = title;
  return true;
}

std::string Storage::IncomingPath(const std::string& service, const std::string& user,
                                  const std::string& album, std::string& error) {
  if (!IsSafeSegment(service) || !IsSafeSegment(user) || !IsSafeSegment(album)) {
    error = "unsafe album path";
    return {};
  }
  const std::string dir = Dir(service, user, album);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    error = "cannot create album folder: " + ec.message();
    return {};
  }
  unsigned serial;
  {
    std::lock_guard lock(mutex_);
    serial = ++incomingSerial_;
  }
  return dir + "/.incoming-" + std::to_string(getpid()) + "-" + std::to_string(serial) + "-" + RandomHex(8);
}

bool Storage::AddFile(const std::string& service, const std::string& user, const std::string& album,
                      StoredFile& file, const std::string& incomingPath, std::string& error) {
  if (!IsSafeSegment(file.id)) {
    error = "unsafe file id";
    return false;
  }
  file.storedName = file.id + "-" + SafeFileName(file.name);
  try {
    file.sha256 = HexOf(DigestOfFile(incomingPath, DigestAlgorithm::Sha256));
  } catch (const std::exception& e) {
    error = std::string("cannot read the file received: ") + e.what();
    return false;
  }
  const std::string target = Dir(service, user, album) + "/" + file.storedName;
  std::error_code ec;
  fs::rename(incomingPath, target, ec);
  if (ec) {
    error = "cannot store file: " + ec.message();
    return false;
  }
  std::lock_guard lock(mutex_);
  EnsureAlbum(service, user, album).files.push_back(file);
  return true;
}

bool Storage::PlaceFile(const std::string& service, const std::string& user, const std::string& id,
                        const std::string& from, const std::string& to, bool move, std::string& error) {
  if (!IsSafeSegment(to)) {
    error = "unsafe album path";
    return false;
  }
  std::lock_guard lock(mutex_);
  AlbumView* src = FindAlbum(service, user, from);
  if (!src) {
    error = "no such album";
    return false;
  }
  auto it = src->files.begin();
  while (it != src->files.end() && it->id != id) ++it;
  if (it == src->files.end()) {
    error = "no such file";
    return false;
  }
  const StoredFile file = *it;
  const std::string srcPath = Dir(service, user, from) + "/" + file.storedName;
  const std::string dstDir = Dir(service, user, to);
  const std::string dstPath = dstDir + "/" + file.storedName;
  std::error_code ec;
  fs::create_directories(dstDir, ec);
  if (!ec) {
    if (move) {
      fs::rename(srcPath, dstPath, ec);
    } else {
      fs::create_hard_link(srcPath, dstPath, ec);
      if (ec) {
        ec.clear();
        fs::copy_file(srcPath, dstPath, fs::copy_options::overwrite_existing, ec);
      }
    }
  }
  if (ec) {
    error = "cannot place file: " + ec.message();
    return false;
  }
  if (move) src->files.erase(it);
  EnsureAlbum(service, user, to).files.push_back(file);
  return true;
}

bool Storage::FindFile(const std::string& service, const std::string& user, const std::string& album,
                       const std::string& storedName, std::string& path) const {
  std::lock_guard lock(mutex_);
  for (const auto& s : services_) {
    if (s.name != service) continue;
    for (const auto& u : s.users) {
      if (u.name != user) continue;
      for (const auto& a : u.albums) {
        if (a.id != album) continue;
        for (const auto& f : a.files) {
          if (f.storedName == storedName) {
            path = Dir(service, user, album) + "/" + storedName;
            return true;
          }
        }
      }
    }
  }
  return false;
}

std::vector<ServiceView> Storage::Snapshot() const {
  std::lock_guard lock(mutex_);
  return services_;
}

void Storage::Clear(const std::string& service) {
  std::lock_guard lock(mutex_);
  std::error_code ec;
  for (auto it = services_.begin(); it != services_.end();) {
    if (service.empty() || it->name == service) {
      it = services_.erase(it);
    } else {
      ++it;
    }
  }
  if (service.empty()) {
    for (const auto& entry : fs::directory_iterator(root_, ec)) fs::remove_all(entry.path(), ec);
  } else if (IsSafeSegment(service)) {
    fs::remove_all(root_ + "/" + service, ec);
  }
}

}  // namespace skylift::sandbox
