#include "services/immich/ImmichClient.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>

#include "net/MultipartFormBody.h"
#include "net/UrlCode.h"
#include "text/Digest.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::system_clock;

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Immich tells a file's kind by its name; the part's type only has to be honest.
std::string ContentTypeOfName(const std::string& name) {
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : LowerCase(name.substr(dot + 1));
  static const std::pair<const char*, const char*> kTypes[] = {
      {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},      {"jpe", "image/jpeg"},  {"png", "image/png"},
      {"gif", "image/gif"},   {"tif", "image/tiff"},       {"tiff", "image/tiff"}, {"webp", "image/webp"},
      {"heic", "image/heic"}, {"heif", "image/heif"},      {"avif", "image/avif"}, {"jxl", "image/jxl"},
      {"bmp", "image/bmp"},   {"dng", "image/x-adobe-dng"}};
  for (const auto& [e, type] : kTypes)
    if (ext == e) return type;
  return "application/octet-stream";
}

bool ValidKey(const std::string& key) {
  if (key.empty() || key.size() > 1024) return false;
  for (unsigned char c : key)
    if (c <= 0x20 || c >= 0x7f) return false;
  return true;
}

Clock::time_point ModificationTime(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    throw ByteSourceError("Cannot read " + path + ": " + std::strerror(errno));
  const auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(since));
}

// Reads a reply; an unreadable one fails the request it answers, named as the caller names it.
template <class F>
auto Read(const std::string& what, F&& parse) {
  try {
    return parse();
  } catch (const ImmichError& e) {
    throw ImmichError(e.kind(), what + " failed: " + e.what(), e.status(), e.permission());
  }
}

}  // namespace

std::string ImmichChecksum(const std::string& path) {
  return HexOf(DigestOfFile(path, DigestAlgorithm::Sha1));
}

std::string IsoTime(Clock::time_point t) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - seconds).count();
  const std::time_t secs = static_cast<std::time_t>(seconds.time_since_epoch().count());
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms));
  return text;
}

ImmichClient::ImmichClient(std::string_view address, std::string apiKey, HttpClientOptions httpOptions,
                           RetryPolicy retry, const HostResolver& resolve)
    : address_(ParseImmichAddress(address, resolve)),
      apiKey_(std::move(apiKey)),
      http_(std::move(httpOptions)),
      retry_(retry) {
  apiKey_ = Trim(apiKey_);
  if (!ValidKey(apiKey_))
    throw ImmichError(ImmichError::Kind::KeyRefused,
                      apiKey_.empty()
                          ? "The API key is empty"
                          : "The API key holds blanks or characters an Immich key never has: copy it "
                            "again from Immich (Account Settings, API Keys)");
}

HttpRequestOptions ImmichClient::Options(bool withKey) const {
  HttpRequestOptions o;
  o.accept = "application/json";
  if (withKey) o.extraHeaders.push_back("x-api-key: " + apiKey_);
  return o;
}

std::string ImmichClient::Exchange(const std::string& what, Repeat repeat,
                                   const std::function<std::string()>& attempt) {
  auto meaning = [&](const HttpStatusError& e) {
    return ErrorOfReply(what, e.status(), e.what(), e.Header("Content-Type"), e.body());
  };
  try {
    return WithRetries(
        retry_, http_.abortSignal().get(),
        [&]() -> std::string {
          if (repeat == Repeat::Always) return attempt();
          try {
            return attempt();
          } catch (const HttpStatusError& e) {
            if (e.status() == 429) throw;  // a busy server did not act
            throw meaning(e);
          } catch (const HttpTransportError& e) {
            using Kind = HttpTransportError::Kind;
            if (e.kind() == Kind::Reset || e.kind() == Kind::Stalled)
              throw ImmichError(ImmichError::Kind::Uncertain,
                                what + " broke off after it was sent (" + e.what() +
                                    "), so it may have been done: look on the server before trying again");
            throw;  // not connected, or a failure no retry mends
          }
        },
        OnRetry);
  } catch (const HttpStatusError& e) {
    throw meaning(e);
  }
}

std::string ImmichClient::Get(const std::string& what, const std::string& path, bool withKey) {
  const std::string url = address_.ApiUrl(path);
  const HttpRequestOptions options = Options(withKey);
  return Exchange(what, Repeat::Always, [&] { return http_.Get(url, options); });
}

std::string ImmichClient::SendJson(const std::string& what, const std::string& method,
                                   const std::string& path, const std::string& json, Repeat repeat) {
  const std::string url = address_.ApiUrl(path);
  const HttpRequestOptions options = Options(true);
  return Exchange(what, repeat, [&] { return http_.Send(method, url, json, "application/json", options); });
}

ImmichVersion ImmichClient::ServerVersion() {
  if (!version_) {
    const std::string what = "Asking the server's version";
    const std::string reply = Get(what, "/server/version", false);
    version_ = Read(what, [&] { return ParseServerVersion(reply); });
  }
  return *version_;
}

ImmichUser ImmichClient::CurrentUser() {
  if (!user_) {
    const std::string what = "Reading the user";
    const std::string reply = Get(what, "/users/me");
    user_ = Read(what, [&] { return ParseUser(reply); });
  }
  return *user_;
}

ImmichKeyCheck ImmichClient::CheckKey() {
  ImmichKeyCheck check;
  check.version = ServerVersion();
  bool userDenied = false;
  try {
    check.user = CurrentUser();
  } catch (const ImmichError& e) {
    if (e.kind() != ImmichError::Kind::PermissionMissing) throw;
    userDenied = true;
  }
  try {
    const std::string what = "Reading the API key's permissions";
    const std::string reply = Get(what, "/api-keys/me");
    check.granted = Read(what, [&] { return ParseKeyPermissions(reply); });
    check.permissionsKnown = true;
    check.missing = MissingPermissions(check.granted);
  } catch (const ImmichError& e) {
    // Servers from before keys had permissions have no such call; their keys can do everything.
    if (e.kind() != ImmichError::Kind::NotFound) throw;
  }
  if (userDenied && std::find(check.missing.begin(), check.missing.end(), "user.read") == check.missing.end())
    check.missing.insert(check.missing.begin(), "user.read");
  return check;
}

std::vector<ImmichAlbum> ImmichClient::Albums() {
  const std::string me = CurrentUser().id;
  std::vector<ImmichAlbum> albums;
  // Without "shared" the server lists the user's own albums; with it those shared with the user.
  for (const auto& [what, path] : {std::pair<const char*, const char*>{"Listing the albums", "/albums"},
                                   {"Listing the shared albums", "/albums?shared=true"}}) {
    const std::string reply = Get(what, path);
    Read(what, [&] { AddWritableAlbums(reply, me, albums); });
  }
  return albums;
}

ImmichAlbum ImmichClient::CreateAlbum(const std::string& name) {
  const std::string what = "Creating the album \"" + name + "\"";
  const std::string reply =
      SendJson(what, "POST", "/albums", Json{{"albumName", name}}.dump(), Repeat::UnsentOnly);
  ImmichAlbum album = Read(what, [&] { return ParseAlbum(reply, {}); });
  album.owned = true;
  return album;
}

std::vector<ImmichAddResult> ImmichClient::AddToAlbum(const std::string& albumId,
                                                      const std::vector<std::string>& assetIds) {
  std::vector<ImmichAddResult> results;
  const std::string path = "/albums/" + PercentEncode(albumId, "-_.~") + "/assets";
  for (size_t start = 0; start < assetIds.size(); start += kAlbumBatch) {
    const size_t end = std::min(assetIds.size(), start + kAlbumBatch);
    Json ids = Json::array();
    for (size_t i = start; i < end; ++i) ids.push_back(assetIds[i]);
    const std::string what = "Adding files to the album";
    const std::string reply = SendJson(what, "PUT", path, Json{{"ids", ids}}.dump(), Repeat::Always);
    const std::vector<ImmichAddResult> batch = Read(what, [&] { return ParseAddResults(reply); });
    // One result per id, in the order asked, whatever order the server answers in.
    for (size_t i = start; i < end; ++i) {
      const auto found = std::find_if(batch.begin(), batch.end(),
                                      [&](const ImmichAddResult& r) { return r.assetId == assetIds[i]; });
      results.push_back(found != batch.end() ? *found : ImmichAddResult{assetIds[i], false, "no answer"});
    }
  }
  return results;
}

std::vector<ImmichCheckResult> ImmichClient::CheckFiles(const std::vector<ImmichCheckItem>& items) {
  std::vector<ImmichCheckResult> results;
  for (size_t start = 0; start < items.size(); start += kCheckBatch) {
    const size_t end = std::min(items.size(), start + kCheckBatch);
    Json assets = Json::array();
    for (size_t i = start; i < end; ++i)
      assets.push_back({{"id", items[i].id}, {"checksum", items[i].sha1Hex}});
    const std::string what = "Asking which files the server has";
    const std::string reply =
        SendJson(what, "POST", "/assets/bulk-upload-check", Json{{"assets", assets}}.dump(), Repeat::Always);
    const std::vector<ImmichCheckResult> batch = Read(what, [&] { return ParseBulkCheck(reply); });
    for (size_t i = start; i < end; ++i) {
      const auto found = std::find_if(batch.begin(), batch.end(),
                                      [&](const ImmichCheckResult& r) { return r.id == items[i].id; });
      // A file left out of the answer is sent: the checksum header still keeps it from being
      // stored twice.
      if (found == batch.end())
        results.push_back(ImmichCheckResult{items[i].id, false, {}, false, {}});
      else
        results.push_back(*found);
    }
  }
  return results;
}

ImmichUploadResult ImmichClient::Upload(const ImmichUploadFile& file) {
  const std::string name = file.name.empty() ? BaseName(file.path) : file.name;
  const std::string what = "Uploading " + name;
  const Clock::time_point modified = ModificationTime(file.path);
  const std::string checksum = file.sha1Hex.empty() ? ImmichChecksum(file.path) : LowerCase(file.sha1Hex);
  const ImmichVersion version = ServerVersion();
  const std::shared_ptr<FileSource> source = FileSource::Open(file.path);
  const std::shared_ptr<FileSource> sidecar =
      file.sidecarPath.empty() ? nullptr : FileSource::Open(file.sidecarPath);

  const std::string url = address_.ApiUrl("/assets");
  HttpRequestOptions options = Options(true);
  options.extraHeaders.push_back("x-immich-checksum: " + checksum);
  // A body that went out whole or in part without an answer may have been stored: before it goes
  // again, the server is asked by the checksum (a small call instead of the whole file again).
  bool mayHaveArrived = false;
  std::optional<ImmichCheckResult> arrived;
  const std::string reply = Exchange(what, Repeat::Always, [&]() -> std::string {
    if (mayHaveArrived) {
      const std::vector<ImmichCheckResult> found = CheckFiles({{"0", checksum}});
      if (!found.empty() && found.front().onServer && !found.front().inTrash) {
        arrived = found.front();
        return {};
      }
      mayHaveArrived = false;
    }
    MultipartFormBody body;
    if (version.TakesDeviceIds()) {
      // The checksum names the file the same way on every run and every machine.
      body.AddField("deviceAssetId", checksum);
      body.AddField("deviceId", kDeviceId);
    }
    body.AddField("fileCreatedAt", IsoTime(file.capturedAt.value_or(modified)));
    body.AddField("fileModifiedAt", IsoTime(modified));
    // The part header's file name is escaped where it holds quotes; this field keeps it exact.
    body.AddField("filename", name);
    if (file.favorite) body.AddField("isFavorite", "true");
    body.AddStream("assetData", name, ContentTypeOfName(name), source);
    if (sidecar) body.AddStream("sidecarData", BaseName(file.sidecarPath), "application/xml", sidecar);
    body.Finish();
    std::ostringstream out;
    try {
      http_.PostStream(url, body, body.ContentType(), out, options);
    } catch (const HttpTransportError& e) {
      using Kind = HttpTransportError::Kind;
      mayHaveArrived = e.kind() != Kind::Connect && e.kind() != Kind::Tls && e.kind() != Kind::Aborted;
      throw;
    }
    return out.str();
  });
  if (arrived) return ImmichUploadResult{arrived->assetId, false};
  const ImmichUploadReply parsed = Read(what, [&] { return ParseUploadReply(reply); });
  return ImmichUploadResult{parsed.assetId, parsed.duplicate};
}

}  // namespace skylift
