#include "services/photos/PhotosLibrary.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "net/ByteSource.h"
#include "net/UrlCode.h"
#include "services/photos/GoogleOAuth.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

using Json = nlohmann::json;

constexpr size_t kMaxAlbumTitle = 500;
constexpr int kMaxAlbumPages = 1000;

// The bytes of a source from an offset on: the rest of a file after a resumed upload's offset.
class TailSource : public ByteSource {
 public:
  TailSource(std::shared_ptr<ByteSource> source, uint64_t from) : source_(std::move(source)), from_(from) {}
  uint64_t Size() const override { return source_->Size() - from_; }
  size_t ReadAt(uint64_t offset, char* buf, size_t n) override {
    return source_->ReadAt(from_ + offset, buf, n);
  }

 private:
  std::shared_ptr<ByteSource> source_;
  uint64_t from_;
};

std::string Lower(std::string_view s) { return LowerCase(s); }

std::string Extension(std::string_view fileName) {
  const size_t slash = fileName.find_last_of('/');
  const std::string_view base = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  const size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string() : Lower(base.substr(dot + 1));
}

std::string JsonString(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Json ParseObject(const std::string& body, const char* what) {
  Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    throw PhotosApiError(200, std::string(what) + ": Google's answer is not readable");
  return j;
}

std::string Bearer(const std::string& token) { return "Authorization: Bearer " + token; }

}  // namespace

std::optional<std::string> PhotosMimeType(std::string_view fileName) {
  // Google Photos' photo types (raw files of the common cameras included); no video here.
  static const std::pair<const char*, const char*> kTypes[] = {
      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},         {"jpe", "image/jpeg"},
      {"jfif", "image/jpeg"},       {"png", "image/png"},           {"gif", "image/gif"},
      {"bmp", "image/bmp"},         {"webp", "image/webp"},         {"tif", "image/tiff"},
      {"tiff", "image/tiff"},       {"heic", "image/heic"},         {"heif", "image/heif"},
      {"avif", "image/avif"},       {"ico", "image/x-icon"},        {"dng", "image/x-adobe-dng"},
      {"cr2", "image/x-canon-cr2"}, {"cr3", "image/x-canon-cr3"},   {"nef", "image/x-nikon-nef"},
      {"arw", "image/x-sony-arw"},  {"orf", "image/x-olympus-orf"}, {"rw2", "image/x-panasonic-rw2"},
      {"raf", "image/x-fuji-raf"},  {"pef", "image/x-pentax-pef"},  {"srw", "image/x-samsung-srw"},
  };
  const std::string ext = Extension(fileName);
  for (const auto& [e, mime] : kTypes)
    if (ext == e) return std::string(mime);
  return std::nullopt;
}

std::string PhotosRefusal(std::string_view fileName, uint64_t size) {
  if (!PhotosMimeType(fileName)) {
    const std::string ext = Extension(fileName);
    return ext.empty() ? "Google Photos does not take files without a known picture type"
                       : "Google Photos does not take ." + ext + " files";
  }
  if (size == 0) return "the file is empty";
  if (size > kPhotosMaxPhotoBytes)
    return "the file has " + std::to_string(size / (1024 * 1024)) +
           " MB; Google Photos takes photos of at most 200 MB";
  return {};
}

std::string PhotosDescription(std::string_view text) {
  size_t chars = 0, i = 0;
  while (i < text.size() && chars < kPhotosMaxDescription) {
    const size_t n = Utf8SequenceLength(text, i);
    i += n == 0 ? 1 : n;
    ++chars;
  }
  return std::string(text.substr(0, std::min(i, text.size())));
}

std::string GoogleErrorMessage(std::string_view body) {
  const Json j = Json::parse(body.begin(), body.end(), nullptr, false);
  if (!j.is_discarded() && j.is_object()) {
    if (auto e = j.find("error"); e != j.end() && e->is_object()) {
      const std::string message = JsonString(*e, "message");
      std::string status = JsonString(*e, "status");
      if (!message.empty()) return status.empty() ? message : message + " (" + status + ")";
      if (!status.empty()) return status;
    }
  }
  std::string cut(body.substr(0, 200));
  for (auto& c : cut)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return Trim(cut);
}

bool IsDailyQuota(std::string_view body) {
  const std::string text = Lower(body);
  return text.find("per day") != std::string::npos || text.find("perday") != std::string::npos;
}

int64_t NextPacificMidnight(int64_t now) {
  using namespace std::chrono;
  // Daylight saving time in the US: from the second Sunday of March, 2:00 standard time (10:00
  // UTC), to the first Sunday of November, 2:00 daylight time (9:00 UTC).
  auto daylight = [](int64_t t) {
    const year y = year_month_day(floor<days>(sys_seconds(seconds(t - 8 * 3600)))).year();
    const int64_t start =
        duration_cast<seconds>(sys_days(y / March / Sunday[2]).time_since_epoch()).count() + 10 * 3600;
    const int64_t end =
        duration_cast<seconds>(sys_days(y / November / Sunday[1]).time_since_epoch()).count() + 9 * 3600;
    return t >= start && t < end;
  };
  const int64_t offset = daylight(now) ? -7 * 3600 : -8 * 3600;
  const int64_t local = now + offset;
  const int64_t midnight = (local - ((local % 86400) + 86400) % 86400) + 86400;  // local seconds
  // Midnight is before the 2:00 change, so its offset is that of the day before it.
  const int64_t standard = midnight + 8 * 3600;
  return daylight(standard) ? midnight + 7 * 3600 : standard;
}

std::string TimeUntil(int64_t now, int64_t then) {
  const int64_t minutes = std::max<int64_t>(1, (then - now + 59) / 60);
  if (minutes < 60) return "in about " + std::to_string(minutes) + " min";
  return "in about " + std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

PhotosLibrary::PhotosLibrary(Options options, GoogleSignIn& auth)
    : options_(std::move(options)), auth_(auth) {}

template <class F>
auto PhotosLibrary::Call(const char* what, F&& attempt) {
  if (!SafeForTokens(options_.libraryHost))
    throw PhotosApiError(
        0, "[google] library_host must be an https:// address; tokens never travel in the clear");
  // One attempt with a token; Google's refusals become our errors, passing trouble stays
  // HttpStatusError or HttpTransportError for the retries.
  auto checked = [&](const std::string& token) {
    try {
      return attempt(token);
    } catch (const HttpStatusError& e) {
      const int s = e.status();
      if (s == 401) throw;
      if (s == 429 && IsDailyQuota(e.body())) {
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        throw PhotosQuotaError("Google Photos' daily quota of requests for this app is used up (" +
                               GoogleErrorMessage(e.body()) + "); it resets at midnight Pacific time, " +
                               TimeUntil(now, NextPacificMidnight(now)));
      }
      if (s == 408 || s == 429 || s >= 500) throw;
      throw PhotosApiError(s, std::string(what) + ": " + GoogleErrorMessage(e.body()));
    }
  };
  return WithRetries(
      options_.retry, auth_.abortSignal().get(),
      [&] {
        std::string token = auth_.AccessToken();
        try {
          return checked(token);
        } catch (const HttpStatusError& e) {
          if (e.status() != 401) throw;
        }
        // Expired or revoked under way: one refresh, then the call once more.
        token = auth_.RefreshAfterRefusal(token);
        try {
          return checked(token);
        } catch (const HttpStatusError& e) {
          if (e.status() != 401) throw;
          throw SignInNeededError(std::string(what) + ": Google refused a fresh access token; sign in again");
        }
      },
      OnRetry);
}

std::vector<PhotosAlbum> PhotosLibrary::ListAlbums() {
  HttpClient http(options_.http);
  http.SetAbortSignal(auth_.abortSignal());
  std::vector<PhotosAlbum> albums;
  std::set<std::string> seenTokens;
  std::string pageToken;
  for (int page = 0; page < kMaxAlbumPages; ++page) {
    std::string url = Url("/v1/albums?pageSize=" + std::to_string(options_.albumPageSize) +
                          "&excludeNonAppCreatedData=true");
    if (!pageToken.empty()) url += "&pageToken=" + EncodeQueryValue(pageToken);
    const std::string body = Call("album list", [&](const std::string& token) {
      HttpRequestOptions o;
      o.extraHeaders = {Bearer(token)};
      o.accept = "application/json";
      return http.Get(url, o);
    });
    const Json j = ParseObject(body, "album list");
    if (auto list = j.find("albums"); list != j.end() && list->is_array()) {
      for (const auto& a : *list) {
        if (!a.is_object()) continue;
        PhotosAlbum album;
        album.id = JsonString(a, "id");
        album.title = JsonString(a, "title");
        if (album.id.empty()) continue;
        // int64 fields come as JSON strings.
        if (auto c = a.find("mediaItemsCount"); c != a.end()) {
          long long n = 0;
          if (c->is_string() && TryStrToInt(c->get<std::string>(), n)) album.itemCount = n;
          if (c->is_number_integer()) album.itemCount = c->get<int64_t>();
        }
        albums.push_back(std::move(album));
      }
    }
    pageToken = JsonString(j, "nextPageToken");
    if (pageToken.empty() || !seenTokens.insert(pageToken).second) break;
  }
  return albums;
}

void PhotosLibrary::ProbeAccess() {
  HttpClient http(options_.http);
  http.SetAbortSignal(auth_.abortSignal());
  const std::string url = Url("/v1/albums?pageSize=1&excludeNonAppCreatedData=true");
  const std::string body = Call("album list", [&](const std::string& token) {
    HttpRequestOptions o;
    o.extraHeaders = {Bearer(token)};
    o.accept = "application/json";
    return http.Get(url, o);
  });
  ParseObject(body, "album list");
}

PhotosAlbum PhotosLibrary::CreateAlbum(const std::string& title) {
  if (Trim(title).empty()) throw PhotosApiError(400, "an album needs a title");
  if (title.size() > kMaxAlbumTitle)
    throw PhotosApiError(400, "Google Photos takes album titles of at most 500 characters");
  HttpClient http(options_.http);
  http.SetAbortSignal(auth_.abortSignal());
  const std::string request = Json{{"album", {{"title", title}}}}.dump();
  const std::string body = Call("new album", [&](const std::string& token) {
    HttpRequestOptions o;
    o.extraHeaders = {Bearer(token)};
    o.accept = "application/json";
    return http.Send("POST", Url("/v1/albums"), request, "application/json", o);
  });
  const Json j = ParseObject(body, "new album");
  PhotosAlbum album{JsonString(j, "id"), JsonString(j, "title"), 0};
  if (album.id.empty()) throw PhotosApiError(200, "new album: Google's answer names no album");
  if (album.title.empty()) album.title = title;
  return album;
}

void PhotosLibrary::AddToAlbum(const std::string& albumId, const std::vector<std::string>& mediaItemIds) {
  if (albumId.empty()) throw PhotosApiError(400, "adding to an album: no album is named");
  HttpClient http(options_.http);
  http.SetAbortSignal(auth_.abortSignal());
  // The id becomes one path segment, whatever it holds.
  const std::string url = Url("/v1/albums/" + PercentEncodeUnreserved(albumId) + ":batchAddMediaItems");
  for (size_t from = 0; from < mediaItemIds.size(); from += kPhotosMaxBatch) {
    Json ids = Json::array();
    for (size_t i = from; i < std::min(mediaItemIds.size(), from + kPhotosMaxBatch); ++i)
      ids.push_back(mediaItemIds[i]);
    const std::string request = Json{{"mediaItemIds", std::move(ids)}}.dump();
    Call("adding to the album", [&](const std::string& token) {
      HttpRequestOptions o;
      o.extraHeaders = {Bearer(token)};
      o.accept = "application/json";
      return http.Send("POST", url, request, "application/json", o);
    });
  }
}

std::string PhotosLibrary::UploadBytes(const std::string& path, const std::string& fileName,
                                       const std::function<void(uint64_t, uint64_t)>& onBytes) {
  std::shared_ptr<FileSource> probe;
  try {
    probe = FileSource::Open(path);
  } catch (const ByteSourceError& e) {
    throw PhotosFileError(e.what());
  }
  if (std::string why = PhotosRefusal(fileName, probe->Size()); !why.empty()) throw PhotosFileError(why);
  const std::string mime = *PhotosMimeType(fileName);
  const uint64_t size = probe->Size();
  probe.reset();
  return size > options_.resumableFrom ? ResumableUpload(path, mime, onBytes)
                                       : RawUpload(path, mime, onBytes);
}

std::string PhotosLibrary::RawUpload(const std::string& path, const std::string& mime,
                                     const std::function<void(uint64_t, uint64_t)>& onBytes) {
  auto file = FileSource::Open(path);
  const uint64_t size = file->Size();
  HttpClient http(options_.http);
  http.SetAbortSignal(auth_.abortSignal());
  if (onBytes)
    http.OnWork = [&](HttpWorkMode mode, int64_t count) {
      if (mode == HttpWorkMode::Write) onBytes(static_cast<uint64_t>(count), size);
    };
  std::string token = Call("upload", [&](const std::string& accessToken) {
    HttpRequestOptions o;
    o.extraHeaders = {Bearer(accessToken), "X-Goog-Upload-Content-Type: " + mime,
                      "X-Goog-Upload-Protocol: raw"};
    std::ostringstream reply;
    http.PostStream(Url("/v1/uploads"), *file, "application/octet-stream", reply, o);
    return Trim(reply.str());
  });
  if (token.empty()) throw PhotosApiError(200, "upload: Google's answer holds no upload token");
  return token;
}

std::string PhotosLibrary::ResumableUpload(const std::string& path, const std::string& mime,
                                           const std::function<void(uint64_t, uint64_t)>& onBytes) {
  auto file = FileSource::Open(path);
  const uint64_t size = file->Size();
  HttpClient http(options_.http);
  http.SetAbortSignal(auth_.abortSignal());
  uint64_t offset = 0;
  if (onBytes)
    http.OnWork = [&](HttpWorkMode mode, int64_t count) {
      if (mode == HttpWorkMode::Write) onBytes(offset + static_cast<uint64_t>(count), size);
    };

  const std::string session = Call("upload start", [&](const std::string& token) {
    HttpHeaders headers;
    HttpRequestOptions o;
    o.extraHeaders = {Bearer(token), "X-Goog-Upload-Command: start", "X-Goog-Upload-Content-Type: " + mime,
                      "X-Goog-Upload-Protocol: resumable", "X-Goog-Upload-Raw-Size: " + std::to_string(size)};
    o.replyHeaders = &headers;
    http.Send("POST", Url("/v1/uploads"), {}, {}, o);
    return FindHeader(headers, "X-Goog-Upload-URL");
  });
  // The token goes to that address too, so it must be the Library API's own.
  if (session.rfind(options_.libraryHost + "/", 0) != 0)
    throw PhotosApiError(200,
                         "upload start: Google's answer gave no upload address on " + options_.libraryHost);

  bool resumed = false;
  std::string token = Call("upload", [&](const std::string& accessToken) -> std::string {
    if (resumed) {
      // After a broken attempt: ask how much arrived and go on from there.
      HttpHeaders headers;
      HttpRequestOptions o;
      o.extraHeaders = {Bearer(accessToken), "X-Goog-Upload-Command: query"};
      o.replyHeaders = &headers;
      const std::string reply = http.Send("POST", session, {}, {}, o);
      const std::string status = FindHeader(headers, "X-Goog-Upload-Status");
      if (SameText(status, "final") && !Trim(reply).empty()) return Trim(reply);
      long long received = -1;
      if (!SameText(status, "active") ||
          !TryStrToInt(FindHeader(headers, "X-Goog-Upload-Size-Received"), received) || received < 0 ||
          static_cast<uint64_t>(received) > size)
        throw PhotosApiError(
            200, "upload: Google's answer to the resume query is not readable (status \"" + status + "\")");
      offset = static_cast<uint64_t>(received);
    }
    resumed = true;
    TailSource rest(file, offset);
    HttpRequestOptions o;
    o.extraHeaders = {Bearer(accessToken), "X-Goog-Upload-Command: upload, finalize",
                      "X-Goog-Upload-Offset: " + std::to_string(offset)};
    std::ostringstream reply;
    http.PostStream(session, rest, "application/octet-stream", reply, o);
    return Trim(reply.str());
  });
  if (token.empty()) throw PhotosApiError(200, "upload: Google's answer holds no upload token");
  return token;
}

std::vector<PhotosItemResult> PhotosLibrary::BatchCreate(const std::string& albumId,
                                                         const std::vector<PhotosNewItem>& items) {
  if (items.empty()) return {};
  if (items.size() > kPhotosMaxBatch) throw PhotosApiError(400, "at most 50 photos are made in one call");
  Json request = Json::object();
  if (!albumId.empty()) request["albumId"] = albumId;
  Json list = Json::array();
  for (const auto& item : items)
    list.push_back({{"description", PhotosDescription(item.description)},
                    {"simpleMediaItem", {{"fileName", item.fileName}, {"uploadToken", item.uploadToken}}}});
  request["newMediaItems"] = std::move(list);
  const std::string text = request.dump();

  HttpClient http(options_.http);
  http.SetAbortSignal(auth_.abortSignal());
  const std::string body = Call("creating the photos", [&](const std::string& token) {
    HttpRequestOptions o;
    o.extraHeaders = {Bearer(token)};
    o.accept = "application/json";
    return http.Send("POST", Url("/v1/mediaItems:batchCreate"), text, "application/json", o);
  });
  const Json j = ParseObject(body, "creating the photos");
  std::vector<PhotosItemResult> results(items.size());
  for (auto& r : results) r.message = "Google's answer does not mention this file";
  std::vector<bool> answered(items.size(), false);
  if (auto list = j.find("newMediaItemResults"); list != j.end() && list->is_array()) {
    for (size_t k = 0; k < list->size(); ++k) {
      const Json& r = (*list)[k];
      if (!r.is_object()) continue;
      // Matched by upload token; the position only when the token is not given back.
      const std::string token = JsonString(r, "uploadToken");
      size_t index = items.size();
      for (size_t i = 0; i < items.size(); ++i)
        if (!answered[i] && !token.empty() && items[i].uploadToken == token) {
          index = i;
          break;
        }
      if (index == items.size() && token.empty() && k < items.size() && !answered[k]) index = k;
      if (index == items.size()) continue;
      answered[index] = true;
      PhotosItemResult& out = results[index];
      int code = 0;
      std::string message;
      if (auto s = r.find("status"); s != r.end() && s->is_object()) {
        if (auto c = s->find("code"); c != s->end() && c->is_number_integer()) code = c->get<int>();
        message = JsonString(*s, "message");
      }
      std::string id;
      if (auto m = r.find("mediaItem"); m != r.end() && m->is_object()) {
        id = JsonString(*m, "id");
        out.productUrl = JsonString(*m, "productUrl");
      }
      out.created = code == 0 && !id.empty();
      out.mediaItemId = id;
      out.message =
          out.created ? std::string() : (message.empty() ? "Google did not make this photo" : message);
    }
  }
  return results;
}

}  // namespace skylift
