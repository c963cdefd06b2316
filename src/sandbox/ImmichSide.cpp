#include "ImmichSide.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <regex>

#include "Multipart.h"
#include "Server.h"
#include "SidePlumbing.h"
#include "text/Digest.h"
#include "text/StrUtil.h"

namespace skylift::sandbox {
namespace {

using Json = nlohmann::json;

constexpr const char* kService = "immich";
constexpr const char* kHttpsListener = "immich_https";
constexpr const char* kLibrary = "library";  // the storage folder of every user's assets
constexpr size_t kMaxFieldBytes = 64 * 1024;
constexpr uint64_t kMaxSidecarBytes = 4 << 20;

const char* const kPermissionNames[] = {"all",          "user.read",         "asset.upload",
                                        "asset.read",   "album.read",        "album.create",
                                        "album.update", "albumAsset.create", "apiKey.read"};

// The fields an upload may carry besides its two file parts.
const char* const kUploadFields[] = {"deviceAssetId",    "deviceId", "fileCreatedAt", "fileModifiedAt",
                                     "duration",         "filename", "isFavorite",    "visibility",
                                     "livePhotoVideoId", "metadata"};

// The file kinds the server takes, by name, as it decides them.
const char* const kMediaExtensions[] = {"jpg",  "jpeg", "jpe", "png", "gif", "tif", "tiff", "webp", "heic",
                                        "heif", "avif", "jxl", "bmp", "dng", "cr2", "cr3",  "nef",  "arw",
                                        "orf",  "rw2",  "raf", "mp4", "mov", "m4v", "webm", "insp"};

std::string Reason(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 413:
      return "Request Entity Too Large";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Time-out";
    default:
      return "Error";
  }
}

// The page a reverse proxy in front of the server sends with its own refusals.
std::string ProxyPage(int status) {
  const std::string title = std::to_string(status) + " " + Reason(status);
  return "<html>\r\n<head><title>" + title + "</title></head>\r\n<body>\r\n<center><h1>" + title +
         "</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n";
}

std::string NewUuid() {
  std::string hex = RandomHex(32);
  hex[12] = '4';
  hex[16] = "89ab"[hex[17] % 4];
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::string NowIso() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms));
  return text;
}

// An ISO 8601 date and time with seconds optional, a fraction optional and a zone ("Z" or an
// offset) required, with plausible values.
bool IsIsoDateTime(const std::string& text) {
  static const std::regex pattern(
      R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(?:\.\d{1,9})?)?(?:Z|[+-](\d{2}):(\d{2}))$)");
  std::smatch m;
  if (!std::regex_match(text, m, pattern)) return false;
  auto num = [&](int i) { return m[i].matched ? std::stoi(m[i].str()) : 0; };
  return num(2) >= 1 && num(2) <= 12 && num(3) >= 1 && num(3) <= 31 && num(4) <= 23 && num(5) <= 59 &&
         num(6) <= 59 && num(7) <= 23 && num(8) <= 59;
}

// A checksum as the server takes it: 40 hex digits or the Base64 of 20 bytes. The 20 bytes, or
// empty when it is neither.
std::string ChecksumBytes(const std::string& text) {
  if (text.size() == 40 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
    std::string bytes;
    for (size_t i = 0; i < 40; i += 2) bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
  }
  std::string bytes;
  if (text.size() == 28 && Base64Decode(text, bytes) && bytes.size() == 20) return bytes;
  return {};
}

bool IsMediaName(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = LowerCase(name.substr(dot + 1));
  return std::find(std::begin(kMediaExtensions), std::end(kMediaExtensions), ext) !=
         std::end(kMediaExtensions);
}

// The parameters of a Content-Disposition value: its kind ("form-data") and name=value pairs,
// quoted or not.
bool ParseDisposition(const std::string& value, std::string& kind, Pairs& params) {
  size_t i = value.find(';');
  kind = Trim(value.substr(0, i));
  while (i != std::string::npos && i < value.size()) {
    ++i;
    while (i < value.size() && value[i] == ' ') ++i;
    const size_t eq = value.find('=', i);
    if (eq == std::string::npos) return false;
    const std::string name = LowerCase(Trim(value.substr(i, eq - i)));
    i = eq + 1;
    std::string v;
    if (i < value.size() && value[i] == '"') {
      const size_t close = value.find('"', i + 1);
      if (close == std::string::npos) return false;
      v = value.substr(i + 1, close - i - 1);
      i = value.find(';', close);
    } else {
      const size_t end = value.find(';', i);
      v = Trim(value.substr(i, end == std::string::npos ? std::string::npos : end - i));
      i = end;
    }
    params.emplace_back(name, v);
  }
  return true;
}

Json UserJson(const std::string& id, const std::string& name, const std::string& email,
              const std::string& at) {
  return Json{{"id", id},
              {"email", email},
              {"name", name},
              {"profileImagePath", ""},
              {"avatarColor", "primary"},
              {"profileChangedAt", at}};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Upload body: the fields, the file streamed to disk with its SHA-1, an optional sidecar.

class ImmichSide::UploadCheck {
 public:
  UploadCheck(ImmichSide& side, const std::string& boundary, std::string user)
      : side_(side),
        user_(std::move(user)),
        reader_(boundary,
                MultipartReader::Callbacks{
                    [this](const std::vector<std::string>& h, std::string& e) { return PartBegin(h, e); },
                    [this](std::string_view b, std::string& e) { return PartData(b, e); }, nullptr}),
        digest_(DigestAlgorithm::Sha1) {}

  void Feed(const char* data, size_t n) {
    bodyBytes_ += n;
    reader_.Feed(std::string_view(data, n));
  }

  // The layout fault of the body; empty when it reads as a multipart form.
  std::string Finish() {
    if (!reader_.Finish()) return reader_.error();
    if (sawAsset_) {
      file_.Flush();
      checksum_ = digest_.Finish();
    }
    return {};
  }

  std::string TakeIncoming() { return file_.Take(); }
  void Discard() { file_.Discard(); }

  const Pairs& fields() const { return fields_; }
  bool sawAsset() const { return sawAsset_; }
  const std::string& partFileName() const { return partFileName_; }
  const std::string& checksum() const { return checksum_; }
  bool writeFailed() const { return file_.failed(); }
  uint64_t bodyBytes() const { return bodyBytes_; }
  uint64_t fileBytes() const { return file_.size(); }
  uint64_t sidecarBytes() const { return sidecarBytes_; }

 private:
  enum class Part { Field, Asset, Sidecar };

  bool PartBegin(const std::vector<std::string>& headers, std::string& error) {
    std::string disposition;
    for (const auto& line : headers) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos && SameText(Trim(line.substr(0, colon)), "Content-Disposition"))
        disposition = Trim(line.substr(colon + 1));
    }
    std::string kind;
    Pairs params;
    if (disposition.empty() || !ParseDisposition(disposition, kind, params) || !SameText(kind, "form-data")) {
      error = "each part needs the header 'Content-Disposition: form-data; name=\"...\"', found '" +
              Join(headers, "' '") + "'";
      return false;
    }
    const std::string name = ValueOf(params, "name");
    if (name.empty()) {
      error = "a part has no name";
      return false;
    }
    const std::string* fileName = FindValue(params, "filename");
    const bool filePart = name == "assetData" || name == "sidecarData";
    if (filePart != (fileName != nullptr)) {
      error = filePart ? "\"" + name + "\" must be a file part (with a filename)"
                       : "only assetData and sidecarData are files; \"" + name + "\" has a filename";
      return false;
    }
    if (FindValue(fields_, name) || (name == "assetData" && sawAsset_) ||
        (name == "sidecarData" && sawSidecar_)) {
      error = "\"" + name + "\" is sent twice";
      return false;
    }
    if (name == "assetData") {
      part_ = Part::Asset;
      sawAsset_ = true;
      partFileName_ = *fileName;
      std::string why;
      const std::string path = side_.server_.storage().IncomingPath(kService, user_, kLibrary, why);
      file_.Open(side_.server_, path, why, "immich upload");
    } else if (name == "sidecarData") {
      part_ = Part::Sidecar;
      sawSidecar_ = true;
    } else {
      part_ = Part::Field;
      fields_.emplace_back(name, std::string());
    }
    return true;
  }

  bool PartData(std::string_view bytes, std::string& error) {
    switch (part_) {
      case Part::Field: {
        std::string& value = fields_.back().second;
        if (value.size() + bytes.size() > kMaxFieldBytes) {
          error = "field \"" + fields_.back().first + "\" is too long";
          return false;
        }
        value.append(bytes);
        return true;
      }
      case Part::Asset:
        file_.Write(bytes);
        digest_.Update(bytes);
        return true;
      case Part::Sidecar:
        sidecarBytes_ += bytes.size();
        if (sidecarBytes_ > kMaxSidecarBytes) {
          error = "the sidecar is too large";
          return false;
        }
        return true;
    }
    return true;
  }

  ImmichSide& side_;
  std::string user_;
  MultipartReader reader_;
  Digest digest_;
  Part part_ = Part::Field;
  Pairs fields_;
  bool sawAsset_ = false;
  bool sawSidecar_ = false;
  std::string partFileName_;
  std::string checksum_;
  IncomingFile file_;
  uint64_t bodyBytes_ = 0;
  uint64_t sidecarBytes_ = 0;
};

// ---------------------------------------------------------------------------------------------

ImmichSide::ImmichSide(Server& server, ImmichOptions options)
    : server_(server),
      port_(options.port),
      defaultKey_(std::move(options.key)),
      tlsCert_(std::move(options.tlsCert)),
      tlsKey_(std::move(options.tlsKey)),
      api_(options.api),
      initialApi_(options.api) {
  std::lock_guard lock(mutex_);
  if (!defaultKey_.empty()) AddKey(defaultKey_, kDefaultUser, {"all"}, "Sandbox");
}

std::string ImmichSide::CheckKeySecret(const std::string& secret) {
  if (secret.empty() || secret.size() > 256) return "a key is 1 to 256 characters";
  for (unsigned char c : secret)
    if (c <= 0x20 || c >= 0x7f) return "a key is printable ASCII without blanks";
  return {};
}

void ImmichSide::Mount(httplib::Server&, httplib::Server&) {
  using Req = const httplib::Request&;
  using Res = httplib::Response&;
  auto routes = [this](httplib::Server& http) {
    http.Get("/api/server/version", [this](Req req, Res res) { HandleVersion(req, res); });
    http.Get("/api/users/me", [this](Req req, Res res) { HandleMe(req, res); });
    http.Get("/api/api-keys/me", [this](Req req, Res res) { HandleMyKey(req, res); });
    http.Get("/api/albums", [this](Req req, Res res) { HandleAlbums(req, res); });
    http.Post("/api/albums", [this](Req req, Res res) { HandleCreateAlbum(req, res); });
    http.Put(R"(/api/albums/([^/]+)/assets)",
             [this](Req req, Res res) { HandleAddToAlbum(req, res, PercentDecode(req.matches[1].str())); });
    http.Post("/api/assets/bulk-upload-check", [this](Req req, Res res) { HandleBulkCheck(req, res); });
    http.Post("/api/assets", [this](Req req, Res res, const httplib::ContentReader& reader) {
      HandleUpload(req, res, reader);
    });
    // Unknown routes answer as the server does, in JSON.
    http.set_error_handler(httplib::Server::HandlerWithResponse([](Req req, Res res) {
      if (res.status == 404 && res.body.empty()) {
        const Json body{{"message", "Cannot " + req.method + " " + req.path},
                        {"error", "Not Found"},
                        {"statusCode", 404}};
        res.set_content(body.dump(), "application/json; charset=utf-8");
      }
      return httplib::Server::HandlerResponse::Unhandled;
    }));
  };
  routes(server_.AddListener(kService, port_));
  if (!tlsCert_.empty() && !tlsKey_.empty())
    routes(server_.AddTlsListener(kHttpsListener, 0, tlsCert_, tlsKey_));
}

std::vector<std::pair<std::string, std::string>> ImmichSide::StartLineFields() const {
  std::vector<std::pair<std::string, std::string>> fields = {{"immich", server_.ListenerUrl(kService)}};
  if (const std::string https = server_.ListenerUrl(kHttpsListener); !https.empty())
    fields.emplace_back(kHttpsListener, https);
  return fields;
}

void ImmichSide::Reset() {
  std::lock_guard lock(mutex_);
  users_.clear();
  keys_.clear();
  assets_.clear();
  albums_.clear();
  uploads_.clear();
  checkRequests_ = checkedFiles_ = 0;
  api_ = initialApi_;
  if (!defaultKey_.empty()) AddKey(defaultKey_, kDefaultUser, {"all"}, "Sandbox");
}

// ---------------------------------------------------------------------------------------------
// Users, keys, albums

ImmichSide::User& ImmichSide::EnsureUser(const std::string& login) {
  auto it = users_.find(login);
  if (it != users_.end()) return it->second;
  User u;
  u.login = login;
  u.id = NewUuid();
  u.name = login == kDefaultUser ? "Sandbox User" : login;
  u.email = login + "@sandbox.invalid";
  u.createdAt = NowIso();
  std::string why;
  if (!server_.storage().SetAlbum(kService, login, kLibrary, "Library", why))
    server_.Log("immich library of " + login + ": " + why, true);
  return users_.emplace(login, u).first->second;
}

const ImmichSide::User* ImmichSide::FindUserById(const std::string& id) const {
  for (const auto& [login, u] : users_)
    if (u.id == id) return &u;
  return nullptr;
}

ImmichSide::Key& ImmichSide::AddKey(const std::string& secret, const std::string& user,
                                    std::set<std::string> permissions, const std::string& name) {
  EnsureUser(user);
  Key& k = keys_[secret];
  k.id = NewUuid();
  k.name = name;
  k.user = user;
  k.permissions = std::move(permissions);
  k.createdAt = NowIso();
  return k;
}

ImmichSide::Album* ImmichSide::FindAlbum(const std::string& id) {
  for (auto& a : albums_)
    if (a.id == id) return &a;
  return nullptr;
}

const ImmichSide::Asset* ImmichSide::FindByChecksum(const std::string& owner,
                                                    const std::string& checksum) const {
  for (const auto& [id, a] : assets_)
    if (a.owner == owner && a.checksum == checksum) return &a;
  return nullptr;
}

bool ImmichSide::MayAdd(const Album& album, const std::string& login) const {
  if (album.owner == login) return true;
  for (const auto& [member, role] : album.members)
    if (member == login) return role == "editor";
  return false;
}

std::string ImmichSide::AlbumJson(const Album& album) const {
  const User& owner = users_.at(album.owner);
  Json members = Json::array();
  for (const auto& [login, role] : album.members) {
    const User& u = users_.at(login);
    members.push_back({{"user", UserJson(u.id, u.name, u.email, u.createdAt)}, {"role", role}});
  }
  const Json j{{"id", album.id},
               {"ownerId", owner.id},
               {"albumName", album.name},
               {"description", album.description},
               {"createdAt", album.createdAt},
               {"updatedAt", album.createdAt},
               {"albumThumbnailAssetId", album.assets.empty() ? Json() : Json(album.assets.front())},
               {"shared", !album.members.empty()},
               {"albumUsers", members},
               {"hasSharedLink", false},
               {"assets", Json::array()},
               {"owner", UserJson(owner.id, owner.name, owner.email, owner.createdAt)},
               {"assetCount", album.assets.size()},
               {"isActivityEnabled", true},
               {"order", "desc"}};
  return j.dump();
}

// ---------------------------------------------------------------------------------------------
// Admission and answers

void ImmichSide::ReplyError(httplib::Response& res, int status, const std::vector<std::string>& messages,
                            const std::string& where) {
  const Json message = messages.size() == 1 ? Json(messages.front()) : Json(messages);
  const Json body{{"message", message},
                  {"error", Reason(status)},
                  {"statusCode", status},
                  {"correlationId", RandomHex(8)}};
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=utf-8");
  // Layout faults are the client's; refusals of keys and permissions are answers like others.
  server_.Log("immich " + where + " refused " + std::to_string(status) + ": " + Join(messages, "; "),
              status == 400);
}

bool ImmichSide::Inject(const std::string& operation, const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader* reader, bool* loseAnswer) {
  auto rule = server_.failures().Take(kService, operation);
  if (!rule) return false;
  server_.Log("immich " + operation + " injected " + FailModeName(rule->mode) +
              (rule->code.empty() ? "" : " " + rule->code) + (rule->style.empty() ? "" : " " + rule->style));
  if (loseAnswer && rule->mode == FailMode::Lost) {
    // Taken as usual; only its answer never leaves.
    *loseAnswer = true;
    return false;
  }
  if (reader) {
    if (rule->mode == FailMode::Reset) {
      ResetUpload(server_, req, res, *reader);
      return true;
    }
    // Read on to the end as a proxy does, so the client gets the answer rather than a reset.
    DrainBody(*reader);
  }
  if (rule->mode != FailMode::Error) {
    server_.ApplyTransportFailure(*rule, req, res);  // sets Retry-After itself
    return true;
  }
  if (!rule->retryAfter.empty()) res.set_header("Retry-After", rule->retryAfter);
  long long status = 500;
  if (!rule->code.empty() && (!TryStrToInt(rule->code, status) || status < 400 || status > 599)) status = 500;
  if (rule->style == "proxy") {
    res.status = static_cast<int>(status);
    res.set_header("Connection", "close");
    res.set_content(ProxyPage(static_cast<int>(status)), "text/html");
    return true;
  }
  const Json body{{"message", rule->msg.empty() ? Reason(static_cast<int>(status)) : rule->msg},
                  {"error", Reason(static_cast<int>(status))},
                  {"statusCode", status},
                  {"correlationId", RandomHex(8)}};
  res.status = static_cast<int>(status);
  res.set_content(body.dump(), "application/json; charset=utf-8");
  return true;
}

bool ImmichSide::Admit(const std::string& operation, const std::string& permission,
                       const httplib::Request& req, httplib::Response& res, std::string& user,
                       const httplib::ContentReader* reader, bool* loseAnswer) {
  if (Inject(operation, req, res, reader, loseAnswer)) return false;
  auto refuse = [&](int status, const std::string& message) {
    if (reader) DrainBody(*reader);
    ReplyError(res, status, {message}, operation);
    return false;
  };
  const Pairs query = ParseQuery(QueryOf(req.target));
  for (const char* name : {"apiKey", "api_key", "key", "x-api-key"})
    if (FindValue(query, name))
      return refuse(400, "the API key travels in the x-api-key header, never in the address");
  const std::string secret = req.get_header_value("x-api-key");
  std::lock_guard lock(mutex_);
  if (secret.empty()) return refuse(401, "Authentication required");
  const auto it = keys_.find(secret);
  if (it == keys_.end()) return refuse(401, "Invalid API key");
  const auto& granted = it->second.permissions;
  if (!permission.empty() && !granted.count("all") && !granted.count(permission))
    return refuse(403, "Missing required permission: " + permission);
  user = it->second.user;
  return true;
}

void ImmichSide::RecordRefusal(const std::string& file, uint64_t bodyBytes, uint64_t fileBytes,
                               const std::string& outcome) {
  std::lock_guard lock(mutex_);
  uploads_.push_back(UploadRecord{file, bodyBytes, fileBytes, outcome});
}

// ---------------------------------------------------------------------------------------------
// Calls

void ImmichSide::HandleVersion(const httplib::Request& req, httplib::Response& res) {
  if (Inject("version", req, res)) return;
  std::lock_guard lock(mutex_);
  const Json v = api_ == 2 ? Json{{"major", 2}, {"minor", 7}, {"patch", 5}}
                           : Json{{"major", 3}, {"minor", 0}, {"patch", 0}};
  res.set_content(v.dump(), "application/json; charset=utf-8");
}

void ImmichSide::HandleMe(const httplib::Request& req, httplib::Response& res) {
  std::string login;
  if (!Admit("users.me", "user.read", req, res, login)) return;
  std::lock_guard lock(mutex_);
  const User& u = users_.at(login);
  Json j = UserJson(u.id, u.name, u.email, u.createdAt);
  j.update(Json{{"isAdmin", login == kDefaultUser},
                {"shouldChangePassword", false},
                {"status", "active"},
                {"createdAt", u.createdAt},
                {"updatedAt", u.createdAt},
                {"deletedAt", nullptr},
                {"oauthId", ""},
                {"storageLabel", nullptr},
                {"quotaSizeInBytes", nullptr},
                {"quotaUsageInBytes", 0},
                {"license", nullptr}});
  server_.Log("immich users.me ok");
  res.set_content(j.dump(), "application/json; charset=utf-8");
}

void ImmichSide::HandleMyKey(const httplib::Request& req, httplib::Response& res) {
  std::string login;
  if (!Admit("api-keys.me", "", req, res, login)) return;
  std::lock_guard lock(mutex_);
  const Key& k = keys_.at(req.get_header_value("x-api-key"));
  const Json j{{"id", k.id},
               {"name", k.name},
               {"createdAt", k.createdAt},
               {"updatedAt", k.createdAt},
               {"permissions", Json(std::vector<std::string>(k.permissions.begin(), k.permissions.end()))}};
  res.set_content(j.dump(), "application/json; charset=utf-8");
}

void ImmichSide::HandleAlbums(const httplib::Request& req, httplib::Response& res) {
  std::string login;
  if (!Admit("albums", "album.read", req, res, login)) return;
  const Pairs query = ParseQuery(QueryOf(req.target));
  const std::string* shared = FindValue(query, "shared");
  if (shared && *shared != "true" && *shared != "false")
    return ReplyError(res, 400, {"shared must be a boolean value"}, "albums");
  std::lock_guard lock(mutex_);
  std::string list = "[";
  for (const Album& a : albums_) {
    const bool mine = a.owner == login;
    const bool member =
        std::any_of(a.members.begin(), a.members.end(), [&](const auto& m) { return m.first == login; });
    bool listed;
    if (!shared)
      listed = mine;
    else if (*shared == "true")
      listed = (mine && !a.members.empty()) || member;
    else
      listed = mine && a.members.empty();
    if (!listed) continue;
    if (list.size() > 1) list += ",";
    list += AlbumJson(a);
  }
  server_.Log("immich albums ok" + std::string(shared ? " shared=" + *shared : ""));
  res.set_content(list + "]", "application/json; charset=utf-8");
}

void ImmichSide::HandleCreateAlbum(const httplib::Request& req, httplib::Response& res) {
  std::string login;
  if (!Admit("albums.create", "album.create", req, res, login)) return;
  const char* where = "albums.create";
  if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
    return ReplyError(res, 400, {"the body must be JSON (Content-Type: application/json)"}, where);
  const Json j = Json::parse(req.body, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return ReplyError(res, 400, {"the body is not a JSON object"}, where);
  std::vector<std::string> problems;
  for (const auto& [name, value] : j.items())
    if (name != "albumName" && name != "description" && name != "assetIds")
      problems.push_back("property " + name + " should not exist");
  const auto nameIt = j.find("albumName");
  if (nameIt == j.end() || !nameIt->is_string() || nameIt->get<std::string>().empty())
    problems.emplace_back("albumName must be a string and should not be empty");
  if (j.contains("description") && !j["description"].is_string())
    problems.emplace_back("description must be a string");
  std::vector<std::string> assetIds;
  if (j.contains("assetIds")) {
    if (!j["assetIds"].is_array())
      problems.emplace_back("assetIds must be an array");
    else
      for (const auto& id : j["assetIds"])
        if (id.is_string())
          assetIds.push_back(id.get<std::string>());
        else
          problems.emplace_back("each value in assetIds must be a UUID");
  }
  if (!problems.empty()) return ReplyError(res, 400, problems, where);

  std::lock_guard lock(mutex_);
  Album a;
  a.id = NewUuid();
  a.name = nameIt->get<std::string>();
  a.description = j.value("description", "");
  a.owner = login;
  a.createdAt = NowIso();
  std::string why;
  if (!server_.storage().SetAlbum(kService, login, a.id, a.name, why))
    server_.Log("immich album: " + why, true);
  for (const auto& id : assetIds) {
    const auto asset = assets_.find(id);
    if (asset == assets_.end() || asset->second.owner != login) continue;
    a.assets.push_back(id);
    server_.storage().PlaceFile(kService, login, id, kLibrary, a.id, false, why);
  }
  albums_.push_back(a);
  server_.Log("immich albums.create ok " + a.id);
  res.status = 201;
  res.set_content(AlbumJson(albums_.back()), "application/json; charset=utf-8");
}

void ImmichSide::HandleAddToAlbum(const httplib::Request& req, httplib::Response& res,
                                  const std::string& albumId) {
  std::string login;
  if (!Admit("albums.add", "albumAsset.create", req, res, login)) return;
  const char* where = "albums.add";
  if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
    return ReplyError(res, 400, {"the body must be JSON (Content-Type: application/json)"}, where);
  const Json j = Json::parse(req.body, nullptr, false);
  if (j.is_discarded() || !j.is_object() || j.size() != 1 || !j.contains("ids") || !j["ids"].is_array())
    return ReplyError(res, 400, {"the body must be {\"ids\": [...]} and nothing else"}, where);
  std::vector<std::string> ids;
  for (const auto& id : j["ids"]) {
    if (!id.is_string()) return ReplyError(res, 400, {"each value in ids must be a UUID"}, where);
    ids.push_back(id.get<std::string>());
  }

  std::lock_guard lock(mutex_);
  Album* album = FindAlbum(albumId);
  if (!album || !MayAdd(*album, login))
    return ReplyError(res, 400, {"Not found or no albumAsset.create access"}, where);
  Json results = Json::array();
  size_t added = 0;
  for (const auto& id : ids) {
    const auto asset = assets_.find(id);
    if (asset == assets_.end() || asset->second.owner != login) {
      results.push_back({{"id", id}, {"success", false}, {"error", "no_permission"}});
    } else if (std::find(album->assets.begin(), album->assets.end(), id) != album->assets.end()) {
      results.push_back({{"id", id}, {"success", false}, {"error", "duplicate"}});
    } else {
      album->assets.push_back(id);
      ++added;
      std::string why;
      // The pages show the album under the asset owner's folder.
      server_.storage().SetAlbum(kService, login, album->id, album->name, why);
      if (!server_.storage().PlaceFile(kService, login, id, kLibrary, album->id, false, why))
        server_.Log("immich album " + album->id + ": " + why, true);
      results.push_back({{"id", id}, {"success", true}});
    }
  }
  server_.Log("immich albums.add ok " + std::to_string(added) + " of " + std::to_string(ids.size()));
  res.set_content(results.dump(), "application/json; charset=utf-8");
}

void ImmichSide::HandleBulkCheck(const httplib::Request& req, httplib::Response& res) {
  std::string login;
  if (!Admit("bulk-check", "asset.upload", req, res, login)) return;
  const char* where = "bulk-check";
  if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
    return ReplyError(res, 400, {"the body must be JSON (Content-Type: application/json)"}, where);
  const Json j = Json::parse(req.body, nullptr, false);
  if (j.is_discarded() || !j.is_object() || j.size() != 1 || !j.contains("assets") || !j["assets"].is_array())
    return ReplyError(res, 400, {"the body must be {\"assets\": [...]} and nothing else"}, where);
  std::vector<std::pair<std::string, std::string>> items;  // id, checksum bytes
  for (const auto& item : j["assets"]) {
    if (!item.is_object() || !item.contains("id") || !item["id"].is_string() || !item.contains("checksum") ||
        !item["checksum"].is_string() || item.size() != 2)
      return ReplyError(res, 400, {"each asset is {\"id\": string, \"checksum\": string}"}, where);
    const std::string bytes = ChecksumBytes(item["checksum"].get<std::string>());
    if (bytes.empty())
      return ReplyError(res, 400, {"checksum must be a SHA-1 in hex (40 digits) or Base64 (28 characters)"},
                        where);
    items.emplace_back(item["id"].get<std::string>(), bytes);
  }
  std::lock_guard lock(mutex_);
  ++checkRequests_;
  checkedFiles_ += items.size();
  Json results = Json::array();
  size_t present = 0;
  for (const auto& [id, checksum] : items) {
    if (const Asset* a = FindByChecksum(login, checksum)) {
      ++present;
      results.push_back({{"id", id},
                         {"action", "reject"},
                         {"reason", "duplicate"},
                         {"assetId", a->id},
                         {"isTrashed", a->trashed}});
    } else {
      results.push_back({{"id", id}, {"action", "accept"}});
    }
  }
  server_.Log("immich bulk-check ok " + std::to_string(present) + " of " + std::to_string(items.size()) +
              " on the server");
  res.set_content(Json{{"results", results}}.dump(), "application/json; charset=utf-8");
}

void ImmichSide::HandleUpload(const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) {
  const std::string contentType = req.get_header_value("Content-Type");
  // The library would decode a multipart body itself; this side reads it raw. The request
  // object is the library's own mutable one, handed to handlers as const.
  const_cast<httplib::Request&>(req).headers.erase("Content-Type");
  std::string login;
  bool loseAnswer = false;
  if (!Admit("upload", "asset.upload", req, res, login, &reader, &loseAnswer)) return;
  const char* where = "upload";
  // The answer of an upload the server took; with a lost answer the connection is reset instead,
  // so that the client never learns that it arrived.
  auto answer = [&](int status, const std::string& assetId, const char* outcome) {
    if (loseAnswer) {
      server_.Log("immich upload " + assetId + ": answer lost (injected)");
      return server_.LoseAnswer(req, res);
    }
    res.status = status;
    res.set_content(Json{{"id", assetId}, {"status", outcome}}.dump(), "application/json; charset=utf-8");
  };

  auto refuse = [&](const std::vector<std::string>& problems, uint64_t bodyBytes = 0, uint64_t fileBytes = 0,
                    const std::string& file = {}) {
    RecordRefusal(file, bodyBytes, fileBytes, "refused");
    ReplyError(res, 400, problems, where);
  };

  std::string boundary;
  const std::string prefix = "multipart/form-data;";
  if (contentType.rfind(prefix, 0) == 0) {
    const size_t at = contentType.find("boundary=");
    if (at != std::string::npos) boundary = contentType.substr(at + 9);
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
      boundary = boundary.substr(1, boundary.size() - 2);
  }
  if (boundary.empty()) {
    DrainBody(reader);
    return refuse({"the upload must be multipart/form-data with a boundary, found '" + contentType + "'"});
  }

  std::string headerChecksum;
  if (req.has_header("x-immich-checksum")) {
    headerChecksum = ChecksumBytes(req.get_header_value("x-immich-checksum"));
    if (headerChecksum.empty()) {
      DrainBody(reader);
      return refuse({"x-immich-checksum must be a SHA-1 in hex (40 digits) or Base64 (28 characters)"});
    }
    // A file the user holds already is answered before its body is looked at.
    std::string existing;
    {
      std::lock_guard lock(mutex_);
      if (const Asset* a = FindByChecksum(login, headerChecksum)) existing = a->id;
    }
    if (!existing.empty()) {
      uint64_t bytes = 0;
      reader([&](const char*, size_t n) {
        bytes += n;
        return true;
      });
      {
        std::lock_guard lock(mutex_);
        uploads_.push_back(UploadRecord{"", bytes, 0, "duplicate"});
      }
      server_.Log("immich upload duplicate by checksum header: " + existing);
      return answer(200, existing, "duplicate");
    }
  }

  UploadCheck check(*this, boundary, login);
  if (!ReceiveBody(
          server_, reader, res, [&](const char* data, size_t n) { check.Feed(data, n); }, "immich upload")) {
    RecordRefusal(check.partFileName(), check.bodyBytes(), check.fileBytes(), "failed");
    return;  // the check's destructor removes the partial file
  }
  if (const std::string fault = check.Finish(); !fault.empty())
    return refuse({fault}, check.bodyBytes(), check.fileBytes(), check.partFileName());

  int api;
  {
    std::lock_guard lock(mutex_);
    api = api_;
  }
  const Pairs& f = check.fields();
  std::vector<std::string> problems;
  for (const auto& [name, value] : f)
    if (std::find(std::begin(kUploadFields), std::end(kUploadFields), name) == std::end(kUploadFields))
      problems.push_back("property " + name + " should not exist");
  for (const char* name : {"deviceAssetId", "deviceId"}) {
    const std::string* v = FindValue(f, name);
    if (api < 3 && (!v || v->empty())) problems.push_back(std::string(name) + " should not be empty");
    if (api >= 3 && v) problems.push_back(std::string("property ") + name + " should not exist");
  }
  for (const char* name : {"fileCreatedAt", "fileModifiedAt"})
    if (!IsIsoDateTime(ValueOf(f, name))) problems.push_back(std::string(name) + " must be a Date instance");
  if (const std::string* v = FindValue(f, "isFavorite"); v && *v != "true" && *v != "false")
    problems.emplace_back("isFavorite must be a boolean value");
  if (const std::string* v = FindValue(f, "visibility");
      v && *v != "archive" && *v != "timeline" && *v != "hidden" && *v != "locked")
    problems.emplace_back(
        "visibility must be one of the following values: archive, timeline, hidden, locked");
  if (const std::string* v = FindValue(f, "filename"); v && v->empty())
    problems.emplace_back("filename should not be empty");
  const std::string name = FindValue(f, "filename") ? ValueOf(f, "filename") : check.partFileName();
  if (!check.sawAsset())
    problems.emplace_back("assetData should not be empty");
  else if (!IsMediaName(name))
    problems.push_back("Unsupported file type " + name);
  if (!headerChecksum.empty() && check.sawAsset() && headerChecksum != check.checksum())
    problems.push_back("x-immich-checksum " + HexOf(headerChecksum) + " does not match the file's SHA-1 " +
                       HexOf(check.checksum()));
  if (!problems.empty()) return refuse(problems, check.bodyBytes(), check.fileBytes(), name);
  if (check.writeFailed()) {
    RecordRefusal(name, check.bodyBytes(), check.fileBytes(), "failed");
    return ReplyError(res, 500, {"Internal server error"}, where);
  }

  std::lock_guard lock(mutex_);
  UploadRecord record{name, check.bodyBytes(), check.fileBytes(), "created"};
  if (const Asset* existing = FindByChecksum(login, check.checksum())) {
    check.Discard();
    record.outcome = "duplicate";
    uploads_.push_back(record);
    server_.Log("immich upload duplicate by content: " + existing->id);
    return answer(200, existing->id, "duplicate");
  }
  Asset a;
  a.id = NewUuid();
  a.owner = login;
  a.checksum = check.checksum();
  a.fileName = name;
  a.fileCreatedAt = ValueOf(f, "fileCreatedAt");
  a.fileModifiedAt = ValueOf(f, "fileModifiedAt");
  a.deviceAssetId = ValueOf(f, "deviceAssetId");
  a.deviceId = ValueOf(f, "deviceId");
  a.size = check.fileBytes();
  a.sidecarSize = check.sidecarBytes();
  a.favorite = ValueOf(f, "isFavorite") == "true";
  StoredFile file;
  file.id = a.id;
  file.name = name;
  file.title = name;
  file.size = a.size;
  std::string incoming = check.TakeIncoming();
  std::string why;
  if (incoming.empty() || !server_.storage().AddFile(kService, login, kLibrary, file, incoming, why)) {
    if (!incoming.empty()) std::remove(incoming.c_str());
    record.outcome = "failed";
    uploads_.push_back(record);
    return ReplyError(res, 500, {"Internal server error"}, where + std::string(": ") + why);
  }
  a.storedName = file.storedName;
  assets_[a.id] = a;
  uploads_.push_back(record);
  server_.Log("immich upload ok " + a.id + ", " + std::to_string(a.size) + " bytes as " + a.storedName);
  answer(201, a.id, "created");
}

// ---------------------------------------------------------------------------------------------
// Control fields of this side

bool ImmichSide::Control(const Pairs& fields, std::string& json, std::string& error) {
  const std::string user = UserField(fields, kDefaultUser);
  auto checkUser = [&] { return CheckUserName(user, error); };

  if (const std::string* api = FindValue(fields, "api")) {
    if (*api != "2" && *api != "3") {
      error = "api is 2 or 3";
      return true;
    }
    std::lock_guard lock(mutex_);
    api_ = *api == "2" ? 2 : 3;
    server_.Log("immich api " + *api);
    json = OkJson({{"api", *api}});
    return true;
  }

  if (const std::string* secret = FindValue(fields, "key")) {
    if (!checkUser()) return true;
    const std::string key = secret->empty() ? RandomHex(40) : *secret;
    if (const std::string why = CheckKeySecret(key); !why.empty()) {
      error = why;
      return true;
    }
    std::set<std::string> permissions;
    const std::string* list = FindValue(fields, "permissions");
    if (!list) {
      permissions.insert("all");
    } else {
      for (const std::string& p : SplitString(*list, ',')) {
        const std::string name = Trim(p);
        if (name.empty()) continue;
        if (std::find(std::begin(kPermissionNames), std::end(kPermissionNames), name) ==
            std::end(kPermissionNames)) {
          error = "unknown permission: " + name;
          return true;
        }
        permissions.insert(name);
      }
    }
    std::lock_guard lock(mutex_);
    const std::string keyName = FindValue(fields, "name") ? ValueOf(fields, "name") : "Key for " + user;
    AddKey(key, user, permissions, keyName);
    server_.Log("immich key made for " + user);
    json = OkJson({{"key", key}, {"user", user}, {"userId", users_.at(user).id}});
    return true;
  }

  if (const std::string* name = FindValue(fields, "album")) {
    if (!checkUser()) return true;
    if (name->empty()) {
      error = "an album needs a name";
      return true;
    }
    std::lock_guard lock(mutex_);
    EnsureUser(user);
    Album a;
    a.id = NewUuid();
    a.name = *name;
    a.owner = user;
    a.createdAt = NowIso();
    std::string why;
    server_.storage().SetAlbum(kService, user, a.id, a.name, why);
    albums_.push_back(a);
    json = OkJson({{"id", a.id}, {"user", user}});
    return true;
  }

  if (const std::string* albumId = FindValue(fields, "share")) {
    if (!checkUser()) return true;
    const std::string role = FindValue(fields, "role") ? ValueOf(fields, "role") : "editor";
    if (role != "editor" && role != "viewer") {
      error = "role is editor or viewer";
      return true;
    }
    std::lock_guard lock(mutex_);
    Album* a = FindAlbum(*albumId);
    if (!a) {
      error = "unknown album";
      return true;
    }
    EnsureUser(user);
    a->members.emplace_back(user, role);
    json = OkJson({{"album", a->id}, {"user", user}, {"role", role}});
    return true;
  }

  if (const std::string* id = FindValue(fields, "trash")) {
    std::lock_guard lock(mutex_);
    const auto it = assets_.find(*id);
    if (it == assets_.end()) {
      error = "unknown asset";
      return true;
    }
    it->second.trashed = true;
    json = OkJson({{"asset", *id}});
    return true;
  }

  if (const std::string* id = FindValue(fields, "asset")) {
    std::lock_guard lock(mutex_);
    const auto it = assets_.find(*id);
    if (it == assets_.end()) {
      error = "unknown asset";
      return true;
    }
    const Asset& a = it->second;
    std::vector<std::string> in;
    for (const Album& album : albums_)
      if (std::find(album.assets.begin(), album.assets.end(), a.id) != album.assets.end())
        in.push_back(album.id);
    json = OkJson({{"id", a.id},
                   {"user", a.owner},
                   {"fileName", a.fileName},
                   {"fileCreatedAt", a.fileCreatedAt},
                   {"fileModifiedAt", a.fileModifiedAt},
                   {"deviceAssetId", a.deviceAssetId},
                   {"deviceId", a.deviceId},
                   {"checksum", HexOf(a.checksum)},
                   {"size", std::to_string(a.size)},
                   {"sidecarSize", std::to_string(a.sidecarSize)},
                   {"favorite", a.favorite ? "true" : "false"},
                   {"albums", Join(in, ",")},
                   {"storedName", a.storedName}});
    return true;
  }

  if (const std::string* id = FindValue(fields, "album_info")) {
    std::lock_guard lock(mutex_);
    const Album* a = FindAlbum(*id);
    if (!a) {
      error = "unknown album";
      return true;
    }
    json = OkJson({{"id", a->id}, {"name", a->name}, {"owner", a->owner}, {"assets", Join(a->assets, ",")}});
    return true;
  }

  if (const std::string* what = FindValue(fields, "uploads")) {
    std::lock_guard lock(mutex_);
    Json list = Json::array();
    uint64_t bodyBytes = 0, fileBytes = 0, created = 0, duplicates = 0;
    for (const auto& u : uploads_) {
      list.push_back(
          {{"file", u.file}, {"bodyBytes", u.bodyBytes}, {"fileBytes", u.fileBytes}, {"outcome", u.outcome}});
      bodyBytes += u.bodyBytes;
      fileBytes += u.fileBytes;
      created += u.outcome == "created";
      duplicates += u.outcome == "duplicate";
    }
    json = Json{
        {"ok", true},
        {"uploads", uploads_.size()},
        {"bodyBytes", bodyBytes},
        {"fileBytes", fileBytes},
        {"created", created},
        {"duplicates", duplicates},
        {"checks", checkRequests_},
        {"checkedFiles", checkedFiles_},
        {"list",
         list}}.dump();
    // Told, then forgotten: a test reads one run and starts the next from zero.
    if (*what == "clear") {
      uploads_.clear();
      checkRequests_ = checkedFiles_ = 0;
    }
    return true;
  }
  return false;
}

}  // namespace skylift::sandbox
