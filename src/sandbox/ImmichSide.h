#pragma once
// Immich as the sandbox speaks it, on a listener of its own ("immich" in the start line), and
// over HTTPS on a second one ("immich_https") when the sandbox has a certificate:
//
//   GET  /api/server/version              no key needed: {"major","minor","patch"}
//   GET  /api/users/me                    user.read
//   GET  /api/api-keys/me                 any key: the key with its permissions
//   GET  /api/albums[?shared=true|false]  album.read: owned albums; shared=true those shared
//                                         with the user or by the user, false owned unshared
//   POST /api/albums                      album.create: {"albumName", "description"?, "assetIds"?}
//   PUT  /api/albums/<id>/assets          albumAsset.create: {"ids"}; one result per id,
//                                         "duplicate" for one in the album already
//   POST /api/assets/bulk-upload-check    asset.upload: {"assets":[{"id","checksum"}]}
//   POST /api/assets                      asset.upload: the multipart upload
//
// Keys go in the "x-api-key" header only: a request that carries a key in its address is
// refused (400), one without a known key gets 401, one whose key lacks the call's permission
// 403 "Missing required permission: <name>". Each key belongs to a user and holds a set of
// permissions ("all" grants every one); the control makes keys.
//
// Two API generations: 2 requires "deviceAssetId" and "deviceId" with each upload, 3 refuses
// an upload that sends them (400). The upload's checksum is the SHA-1 of the file, worked out
// here from the bytes as they arrive; a file the user holds already (by the "x-immich-checksum"
// header, hex or Base64, or by its content) is answered 200 "duplicate" with the existing id,
// a new one 201 "created". A header that does not match the file is refused (400). Every
// upload is recorded (body and file bytes, outcome) for the control's "uploads=1".
//
// Every check is written here from Immich's API description, never with the client's code.
// Files go to DATA/immich/<user>/library/; adding one to an album links it into
// DATA/immich/<user>/<album id>/.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Failures.h"
#include "ServiceSide.h"

namespace skylift::sandbox {

struct ImmichOptions {
  int port = 0;  // 0: any free port
  int api = 3;   // API generation: 2 or 3
  // A key that exists from the start, for the default user, with every permission.
  std::string key = "sandbox-immich-key";
  // PEM certificate and key of the HTTPS listener; without them there is none.
  std::string tlsCert;
  std::string tlsKey;
};

class ImmichSide : public ServiceSide {
 public:
  ImmichSide(Server& server, ImmichOptions options);

  std::string name() const override { return "immich"; }
  void Mount(httplib::Server& main, httplib::Server& upload) override;
  std::vector<std::pair<std::string, std::string>> StartLineFields() const override;
  bool Control(const Pairs& fields, std::string& json, std::string& error) override;
  void Reset() override;

  static constexpr const char* kDefaultUser = "sandboxuser";
  // A key's secret: printable ASCII without blanks, 1 to 256 bytes. Empty when it is fine.
  static std::string CheckKeySecret(const std::string& secret);

 private:
  struct User {
    std::string login;  // folder name under DATA/immich
    std::string id;
    std::string name;
    std::string email;
    std::string createdAt;
  };
  struct Key {
    std::string id;
    std::string name;
    std::string user;  // login
    std::set<std::string> permissions;
    std::string createdAt;
  };
  struct Asset {
    std::string id;
    std::string owner;     // login
    std::string checksum;  // the SHA-1's 20 bytes
    std::string fileName;
    std::string fileCreatedAt;
    std::string fileModifiedAt;
    std::string deviceAssetId;
    std::string deviceId;
    std::string storedName;
    uint64_t size = 0;
    uint64_t sidecarSize = 0;
    bool favorite = false;
    bool trashed = false;
  };
  struct Album {
    std::string id;
    std::string name;
    std::string description;
    std::string owner;                                         // login
    std::vector<std::pair<std::string, std::string>> members;  // login, role (editor|viewer)
    std::vector<std::string> assets;
    std::string createdAt;
  };
  struct UploadRecord {
    std::string file;
    uint64_t bodyBytes = 0;  // what the request carried
    uint64_t fileBytes = 0;  // of it, the file's own bytes
    std::string outcome;     // created, duplicate, refused, failed
  };
  class UploadCheck;
  friend class UploadCheck;

  // The checks every call goes through: an injected failure, no key in the address, a known
  // key with `permission` (empty: any key). False when the call was answered here; otherwise
  // `user` is the key's user. An upload's body (`reader`) is read to its end before a refusal.
  // `loseAnswer`, for an upload: set when the upload is to be taken as usual and its answer lost.
  bool Admit(const std::string& operation, const std::string& permission, const httplib::Request& req,
             httplib::Response& res, std::string& user, const httplib::ContentReader* reader = nullptr,
             bool* loseAnswer = nullptr);
  // An injected failure of `operation`, answered; false when none is due (or when the failure is
  // a lost answer, which `loseAnswer` then says).
  bool Inject(const std::string& operation, const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader* reader = nullptr, bool* loseAnswer = nullptr);

  void HandleVersion(const httplib::Request& req, httplib::Response& res);
  void HandleMe(const httplib::Request& req, httplib::Response& res);
  void HandleMyKey(const httplib::Request& req, httplib::Response& res);
  void HandleAlbums(const httplib::Request& req, httplib::Response& res);
  void HandleCreateAlbum(const httplib::Request& req, httplib::Response& res);
  void HandleAddToAlbum(const httplib::Request& req, httplib::Response& res, const std::string& albumId);
  void HandleBulkCheck(const httplib::Request& req, httplib::Response& res);
  void HandleUpload(const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader& reader);

  // Immich's JSON error answer; `messages` with more than one entry go as a list, as its
  // validation does.
  void ReplyError(httplib::Response& res, int status, const std::vector<std::string>& messages,
                  const std::string& where);
  // Records an upload that was not stored.
  void RecordRefusal(const std::string& file, uint64_t bodyBytes, uint64_t fileBytes,
                     const std::string& outcome);

  User& EnsureUser(const std::string& login);             // lock held
  const User* FindUserById(const std::string& id) const;  // lock held
  Key& AddKey(const std::string& secret, const std::string& user, std::set<std::string> permissions,
              const std::string& name);                                                      // lock held
  Album* FindAlbum(const std::string& id);                                                   // lock held
  const Asset* FindByChecksum(const std::string& owner, const std::string& checksum) const;  // lock held
  std::string AlbumJson(const Album& album) const;                                           // lock held
  bool MayAdd(const Album& album, const std::string& login) const;                           // lock held

  Server& server_;
  const int port_;
  const std::string defaultKey_;
  const std::string tlsCert_;
  const std::string tlsKey_;

  mutable std::mutex mutex_;
  int api_;
  int initialApi_;
  std::map<std::string, User> users_;    // by login
  std::map<std::string, Key> keys_;      // by secret
  std::map<std::string, Asset> assets_;  // by id
  std::vector<Album> albums_;
  std::vector<UploadRecord> uploads_;
  uint64_t checkRequests_ = 0;  // bulk checks answered
  uint64_t checkedFiles_ = 0;   // checksums asked by them
};

}  // namespace skylift::sandbox
