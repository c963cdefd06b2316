#pragma once
// The Google Photos Library API as Skylift uses it: the albums this app made (paged), a new
// album, photos this app made put into one of its albums afterwards, the bytes of a file (POST /v1/uploads,
// raw for small files, the resumable protocol for larger ones, resumed after a dropped connection from what
// the server has), and mediaItems:batchCreate, which turns upload tokens into photos, each with its own
// status.
//
// Every call carries the access token in the Authorization header only; a 401 refreshes it once.
// 429 and 5xx go through WithRetries (back-off with jitter, Retry-After honoured); the daily
// quota is not passing and stops with PhotosQuotaError. Calls may run on several threads at once.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "net/HttpClient.h"
#include "net/Retry.h"

namespace skylift {

class GoogleSignIn;

// Google refused a call for good (4xx other than 401 and 429); what() carries Google's message.
class PhotosApiError : public std::runtime_error {
 public:
  PhotosApiError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};
// The project's requests for the day are used up: nothing more goes until midnight Pacific time.
class PhotosQuotaError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A file that Google would refuse, found before any byte is sent.
class PhotosFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr uint64_t kPhotosMaxPhotoBytes = 200ull * 1024 * 1024;
inline constexpr size_t kPhotosMaxBatch = 50;
inline constexpr size_t kPhotosMaxDescription = 999;  // characters; Google takes fewer than 1,000

// The MIME type Google takes for a file name's extension; nothing for a type it refuses.
std::optional<std::string> PhotosMimeType(std::string_view fileName);
// Why Google would refuse this file (type, size); empty when it may go.
std::string PhotosRefusal(std::string_view fileName, uint64_t size);
// A description cut to Google's limit at a character boundary.
std::string PhotosDescription(std::string_view text);
// Google's JSON error answer ({"error":{"code","message","status"}}) as a short sentence; the
// body itself (cut) when it is no such answer.
std::string GoogleErrorMessage(std::string_view body);
// True when a 429 answer is the daily quota rather than a burst of requests.
bool IsDailyQuota(std::string_view body);
// When the daily quota is given anew: the next midnight in Pacific time (US daylight saving
// rules), as Unix seconds, after `now`.
int64_t NextPacificMidnight(int64_t now);
// "in about 3 h 20 min": how long until `then`, for a message.
std::string TimeUntil(int64_t now, int64_t then);

struct PhotosAlbum {
  std::string id;
  std::string title;
  int64_t itemCount = 0;
};

struct PhotosNewItem {
  std::string uploadToken;
  std::string fileName;
  std::string description;
};

struct PhotosItemResult {
  bool created = false;
  std::string mediaItemId;
  std::string productUrl;  // where the user sees the photo in Google Photos
  std::string message;     // Google's, for an item that failed
};

class PhotosLibrary {
 public:
  struct Options {
    std::string libraryHost;  // base URL
    HttpClientOptions http;
    RetryPolicy retry;
    // Files larger than this go by the resumable protocol.
    uint64_t resumableFrom = 4ull * 1024 * 1024;
    int albumPageSize = 50;  // Google's most
  };

  PhotosLibrary(Options options, GoogleSignIn& auth);

  const Options& options() const { return options_; }
  // Told before a retry waits (any thread).
  std::function<void(const RetryNotice&)> OnRetry;

  // Every album this app made, all pages.
  std::vector<PhotosAlbum> ListAlbums();
  // One small album page: whether the sign-in is still accepted (a refused refresh token raises
  // SignInNeededError), without fetching the whole list.
  void ProbeAccess();
  PhotosAlbum CreateAlbum(const std::string& title);

  // Sends the file's bytes, streamed from disk, and returns the upload token. `onBytes` gets the
  // bytes of the file that the server has so far (any thread: the caller's). Throws
  // PhotosFileError before any byte when Google would refuse the file.
  std::string UploadBytes(const std::string& path, const std::string& fileName,
                          const std::function<void(uint64_t sent, uint64_t total)>& onBytes = {});

  // Puts photos this app made into an album it made (albums/{id}:batchAddMediaItems), 50 ids a
  // call. Google takes a call whole or not at all: PhotosApiError names the refusal (an id it
  // does not know or may not touch, an album made elsewhere), and the calls before it stand.
  void AddToAlbum(const std::string& albumId, const std::vector<std::string>& mediaItemIds);

  // One mediaItems:batchCreate call (at most kPhotosMaxBatch items), into the album when
  // `albumId` is not empty, else into the library alone. One result per item, in order.
  std::vector<PhotosItemResult> BatchCreate(const std::string& albumId,
                                            const std::vector<PhotosNewItem>& items);

 private:
  template <class F>
  auto Call(const char* what, F&& attempt);
  std::string Url(const std::string& path) const { return options_.libraryHost + path; }
  std::string RawUpload(const std::string& path, const std::string& mime,
                        const std::function<void(uint64_t, uint64_t)>& onBytes);
  std::string ResumableUpload(const std::string& path, const std::string& mime,
                              const std::function<void(uint64_t, uint64_t)>& onBytes);

  Options options_;
  GoogleSignIn& auth_;
};

}  // namespace skylift
