#pragma once
// The Immich client: one server and one API key. Every call is a plain request the caller
// makes when it wants; nothing is kept but the server version and the user, which do not change
// while a client lives.
//
// The key travels only in the "x-api-key" header, never in an address or a message. Uploads are
// multipart bodies streamed from disk with the file's SHA-1 in "x-immich-checksum", so a file the
// server holds already is answered as a duplicate (with the existing asset) instead of being
// stored twice, and an upload repeated after a lost answer does no harm. A busy server (429),
// a failing one (5xx) and a broken connection are tried again with back-off that honours
// Retry-After; what still fails is an ImmichError that says what it means.
//
// Not thread-safe: one call at a time. The HTTP client is reachable for progress and abort.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/HttpClient.h"
#include "net/Retry.h"
#include "services/immich/ImmichAddress.h"
#include "services/immich/ImmichReplies.h"

namespace skylift {

// What the key check found out.
struct ImmichKeyCheck {
  ImmichVersion version;
  ImmichUser user;  // id empty when the key may not read the user
  // The server told the key's permissions; servers without that call leave it false, and then
  // `missing` holds only what a refusal named.
  bool permissionsKnown = false;
  std::vector<std::string> granted;
  std::vector<std::string> missing;  // needed permissions the key lacks
  bool Complete() const { return missing.empty(); }
  // One sentence naming each missing permission and what it is for; empty when none is.
  std::string Problem() const { return MissingPermissionsText(missing); }
};

// One file of a bulk check: the caller's id for it and its SHA-1 (ImmichChecksum).
struct ImmichCheckItem {
  std::string id;
  std::string sha1Hex;
};

struct ImmichUploadFile {
  std::string path;
  std::string name;  // the name the server keeps; empty: the file's own name
  // When the picture was taken, from its metadata; without it the file's modification time
  // stands in.
  std::optional<std::chrono::system_clock::time_point> capturedAt;
  std::string sha1Hex;      // the file's checksum when the caller has it already; else computed
  std::string sidecarPath;  // an XMP file sent with it; empty: none
  bool favorite = false;
};

struct ImmichUploadResult {
  std::string assetId;
  bool duplicate = false;  // the server held the file already: nothing new was stored
};

class ImmichClient {
 public:
  // Adds per request of AddToAlbum and checksums per request of CheckFiles.
  static constexpr size_t kAlbumBatch = 500;
  static constexpr size_t kCheckBatch = 1000;
  // What servers before version 3 are told the uploads come from.
  static constexpr const char* kDeviceId = "Skylift";

  // Throws ImmichAddressError for an address that may not be used (see ParseImmichAddress) and
  // ImmichError (KeyRefused) for a key that cannot be one. TLS checks follow `httpOptions`
  // (the system store, or its CA file); they are never switched off.
  ImmichClient(std::string_view address, std::string apiKey, HttpClientOptions httpOptions = {},
               RetryPolicy retry = {}, const HostResolver& resolve = ResolveHost);

  const ImmichAddress& address() const { return address_; }
  // For progress, abort and the abort signal shared with other clients.
  HttpClient& http() { return http_; }
  // Told before each wait for another attempt.
  std::function<void(const RetryNotice&)> OnRetry;

  // GET /api/server/version (no key needed); asked once.
  ImmichVersion ServerVersion();
  // GET /api/users/me; asked once.
  ImmichUser CurrentUser();
  // The version, the user and the key's permissions against what Skylift needs. A refused key
  // (401) raises ImmichError; a missing permission is a finding, not an error.
  ImmichKeyCheck CheckKey();

  // The albums the user may add to: owned ones and those shared with the user as an editor.
  std::vector<ImmichAlbum> Albums();
  ImmichAlbum CreateAlbum(const std::string& name);
  // Adds the assets in batches of kAlbumBatch; one result per asset, in order.
  std::vector<ImmichAddResult> AddToAlbum(const std::string& albumId,
                                          const std::vector<std::string>& assetIds);

  // Which files the server holds already, by checksum, in batches of kCheckBatch; one result per
  // item, in order.
  std::vector<ImmichCheckResult> CheckFiles(const std::vector<ImmichCheckItem>& items);
  // Sends one file. A file that cannot be read raises ByteSourceError or std::runtime_error.
  // When a connection breaks off without an answer, the server is asked by the file's checksum
  // before the file is sent again: found, it is this upload (not a duplicate).
  ImmichUploadResult Upload(const ImmichUploadFile& file);

 private:
  enum class Repeat {
    Always,      // the request changes nothing, or the same again does no harm
    UnsentOnly,  // it creates something: again only when the server surely did not act
  };
  HttpRequestOptions Options(bool withKey) const;
  // Runs `attempt` with retries and turns a failed reply into its meaning.
  std::string Exchange(const std::string& what, Repeat repeat, const std::function<std::string()>& attempt);
  std::string Get(const std::string& what, const std::string& path, bool withKey = true);
  std::string SendJson(const std::string& what, const std::string& method, const std::string& path,
                       const std::string& json, Repeat repeat);

  ImmichAddress address_;
  std::string apiKey_;
  HttpClient http_;
  RetryPolicy retry_;
  std::optional<ImmichVersion> version_;
  std::optional<ImmichUser> user_;
};

// The SHA-1 of a file as 40 lower-case hexadecimal digits, as the checksum header and the bulk
// check take it. Throws std::runtime_error when the file cannot be read.
std::string ImmichChecksum(const std::string& path);
// A moment as ISO 8601 in UTC with milliseconds: "2024-05-01T10:20:30.000Z".
std::string IsoTime(std::chrono::system_clock::time_point t);

}  // namespace skylift
