#pragma once
// Reading Immich's replies, and what a failed request means for the user. Pure functions over
// the reply's status, headers and body, so that every case can be shown without a server.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace skylift {

class ImmichError : public std::runtime_error {
 public:
  enum class Kind {
    KeyRefused,         // 401: the key is wrong, expired or deleted
    PermissionMissing,  // 403 naming the permission the key lacks
    Refused,            // another 4xx: the server refused the request as sent
    NotFound,           // 404: no such endpoint or object
    BodyTooLarge,       // 413: a proxy's body-size limit
    ProxyPage,          // a web page instead of Immich's JSON: a proxy or sign-in page answered
    ServerFailed,       // 5xx (after the retries)
    BadReply,           // a reply that cannot be read as Immich's answer
    Uncertain,          // a request that changes something broke off after it was sent
  };
  ImmichError(Kind kind, const std::string& message, int status = 0, std::string permission = {})
      : std::runtime_error(message), kind_(kind), status_(status), permission_(std::move(permission)) {}
  Kind kind() const { return kind_; }
  int status() const { return status_; }  // the HTTP status, 0 when there was none
  // For PermissionMissing: the permission's name as Immich writes it, e.g. "asset.upload".
  const std::string& permission() const { return permission_; }

 private:
  Kind kind_;
  int status_;
  std::string permission_;
};

// The permissions an API key needs for everything Skylift does, with what each is for.
struct ImmichPermissionNeed {
  const char* name;
  const char* purpose;
};
inline constexpr ImmichPermissionNeed kImmichNeededPermissions[] = {
    {"user.read", "read the account's name and e-mail address"},
    {"asset.upload", "upload files and ask which ones the server already has"},
    {"album.read", "list the albums"},
    {"album.create", "create albums"},
    {"albumAsset.create", "add files to albums"},
};
// What a needed permission is for; empty for one Skylift does not need.
std::string PermissionPurpose(std::string_view permission);
// The needed permissions that `granted` lacks, in the order above ("all" grants every one).
std::vector<std::string> MissingPermissions(const std::vector<std::string>& granted);
// "The API key lacks the permission asset.upload (to upload ...)": one sentence for any number.
std::string MissingPermissionsText(const std::vector<std::string>& missing);

struct ImmichVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
  std::string Text() const;  // "2.4.1"
  // Servers before version 3 require deviceAssetId and deviceId with each upload; version 3
  // removed them and refuses an upload that sends them.
  bool TakesDeviceIds() const { return major < 3; }
};

struct ImmichUser {
  std::string id;
  std::string name;
  std::string email;
};

struct ImmichAlbum {
  std::string id;
  std::string name;
  bool owned = false;  // false: shared with the user as an editor
  int64_t assetCount = 0;
};

// The answer of the bulk check for one file.
struct ImmichCheckResult {
  std::string id;         // the caller's id of the file
  bool onServer = false;  // the server holds a file with this checksum
  std::string assetId;    // its asset, when onServer
  bool inTrash = false;   // that asset is in the trash: it goes when the trash is emptied
  std::string reason;     // the server's reason for a refusal, e.g. "duplicate", "unsupported-format"
};

struct ImmichUploadReply {
  std::string assetId;
  bool duplicate = false;  // the server already held the file; assetId is the existing asset
};

// The answer of adding one asset to an album.
struct ImmichAddResult {
  std::string assetId;
  bool inAlbum = false;  // added now, or it was there already
  std::string error;     // the server's error code when not in the album ("not_found", ...)
};

// Each reader throws ImmichError (BadReply, or ProxyPage for a web page) naming `request` when
// the reply is not the answer it expects.
ImmichVersion ParseServerVersion(std::string_view body);
ImmichUser ParseUser(std::string_view body);
std::vector<std::string> ParseKeyPermissions(std::string_view body);
ImmichAlbum ParseAlbum(std::string_view body, const std::string& userId);
// Adds the albums of an album list that the user may add to (owned, or shared with the role
// "editor") and that `into` does not hold yet.
void AddWritableAlbums(std::string_view body, const std::string& userId, std::vector<ImmichAlbum>& into);
std::vector<ImmichCheckResult> ParseBulkCheck(std::string_view body);
ImmichUploadReply ParseUploadReply(std::string_view body);
std::vector<ImmichAddResult> ParseAddResults(std::string_view body);

// Immich's error text: "message" of its JSON error (a string, or a list joined by "; "); the
// body's start when it is no such JSON.
std::string ImmichErrorMessage(std::string_view body);
// The permission named by "Missing required permission: X"; empty when the text names none.
std::string MissingPermissionIn(std::string_view message);

// What a failed request means: `request` says what was asked ("Uploading a.jpg", "Listing the
// albums"), `status` and `statusLine` are the reply's ("HTTP/1.1 413 Request Entity Too Large"),
// `contentType` its header.
ImmichError ErrorOfReply(std::string_view request, int status, std::string_view statusLine,
                         std::string_view contentType, std::string_view body);

}  // namespace skylift
