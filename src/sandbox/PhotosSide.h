#pragma once
// Google's sign-in for installed apps and the Google Photos Library API as the sandbox speaks
// them, on two listeners of their own (plain HTTP on 127.0.0.1):
//
// google_oauth (Google's authorization page and token endpoint):
//   GET  /o/oauth2/v2/auth       response_type=code, client_id, redirect_uri (a loopback
//        http://127.0.0.1:PORT address), scope, state, code_challenge (S256 only),
//        access_type; with --approve-all it redirects at once with code, state and the
//        granted scope, otherwise it shows a page with "Allow" and "Deny"
//   POST /token                  grant_type=authorization_code (code, redirect_uri as sent to
//        the page, client_id, client_secret, code_verifier checked against the challenge) or
//        refresh_token; JSON answers as Google's, errors {"error": "invalid_grant", ...}
//   POST /revoke                 token=... (form): the refresh token and its access tokens stop
// photos_library (the Library API; every call needs "Authorization: Bearer <access token>"):
//   GET  /v1/albums              the albums this OAuth client made, paged (pageSize at most 50)
//   POST /v1/albums              {"album":{"title":...}}
//   POST /v1/uploads             raw (X-Goog-Upload-Protocol: raw) or the resumable protocol's
//        start; the session address /v1/uploads?upload_id=..&upload_protocol=resumable takes
//        "upload", "upload, finalize", "finalize" (offset checked) and "query"
//   POST /v1/mediaItems:batchCreate  at most 50 items, each with its own status (200, or 207
//        when some failed), app-made albums only, one call at a time per user (429 otherwise)
//   POST /v1/albums/{id}:batchAddMediaItems  {"mediaItemIds":[...]}, 1 to 50 ids of photos this
//        client made, into an album it made; all or nothing (an unknown or foreign id fails
//        the call), an id already in the album stays there once
//
// Every call that passes the checks is logged as "photos call <operation>" (albums.list,
// albums.create, uploads, batchCreate, albums.batchAddMediaItems), so that a test can read the exact sequence
// a client made. A caller answered 429 with Retry-After that calls again (with the same access token) before
// the time is up is answered 429 again and logged as a problem: "... came back before its Retry-After".
//
// Control (service=photos): quota=N (calls left today), busy=N and retry_after=S (429s), drop=N
// (byte uploads broken off midway), deny=N, hold_batch=MS, access_lifetime=S, expire_after=N
// (every access token ends after N more calls), expire=1, revoke=EMAIL, grant_scopes=...,
// account=EMAIL, reject_file=NAME (batchCreate fails that item).
//
// Uploaded files go to DATA/photos/<user>/<album id or "library">/.
#include <atomic>
#include <chrono>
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

struct PhotosOptions {
  int oauthPort = 0;  // 0: any free port
  int libraryPort = 0;
  std::string clientId = "sandbox-google-client.apps.googleusercontent.com";
  std::string clientSecret = "sandbox-google-secret";
  bool approveAll = false;
};

class PhotosSide : public ServiceSide {
 public:
  PhotosSide(Server& server, PhotosOptions options);

  std::string name() const override { return "photos"; }
  void Mount(httplib::Server& main, httplib::Server& upload) override;
  std::vector<std::pair<std::string, std::string>> StartLineFields() const override;
  bool Control(const Pairs& fields, std::string& json, std::string& error) override;
  void Reset() override;

  static constexpr const char* kDefaultEmail = "sandboxuser@gmail.com";

 private:
  struct Request {  // an authorization page waiting for the user's choice
    std::string clientId, redirectUri, state, challenge;
    std::vector<std::string> scopes;
  };
  struct Code {
    std::string email, clientId, redirectUri, challenge;
    std::vector<std::string> scopes;
    int64_t expiresAt = 0;
  };
  struct Grant {  // a refresh token
    std::string email, clientId;
    std::vector<std::string> scopes;
    bool revoked = false;
  };
  struct Access {
    std::string email, clientId, refreshToken;
    std::vector<std::string> scopes;
    int64_t expiresAt = 0;
  };
  struct Upload {  // bytes waiting for batchCreate
    std::string email, path, mime;
    uint64_t size = 0;
    int64_t expiresAt = 0;
  };
  struct Session {  // a resumable upload
    std::string email, path, mime;
    uint64_t rawSize = 0;
    uint64_t received = 0;
    std::string token;  // once finalized
  };
  struct Album {
    std::string id, title, clientId;  // clientId empty: made elsewhere, not by an app
    int64_t items = 0;
  };
  struct MediaItem {
    std::string email, clientId;  // clientId empty: put into Google Photos by other means
    std::string folder;           // where its file was stored first; empty: no file
    std::set<std::string> albums;
  };
  struct Caller {
    std::string email;
    std::string user;  // folder name
    std::string clientId;
  };

  // Sign-in
  void HandleAuthorize(const httplib::Request& req, httplib::Response& res);
  void HandleApprove(const httplib::Request& req, httplib::Response& res);
  void HandleToken(const httplib::Request& req, httplib::Response& res);
  void HandleRevoke(const httplib::Request& req, httplib::Response& res);
  void Redirect(httplib::Response& res, const Request& request, bool allow);  // lock held

  // Library API
  void HandleAlbumList(const httplib::Request& req, httplib::Response& res);
  void HandleAlbumCreate(const httplib::Request& req, httplib::Response& res);
  void HandleUploads(const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& reader);
  void HandleSession(const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& reader, const std::string& id, const std::string& type);
  void HandleBatchCreate(const httplib::Request& req, httplib::Response& res);
  void HandleBatchAdd(const httplib::Request& req, httplib::Response& res, const std::string& albumId);

  // The checks every Library call passes: the day's quota, injected failures, the bearer token
  // and the scope (or `otherScope`, where a call takes either). False when the call was answered.
  bool Admit(const std::string& operation, const httplib::Request& req, httplib::Response& res,
             const char* scope, Caller& caller, const httplib::ContentReader* reader = nullptr,
             const char* otherScope = nullptr);
  void ApiError(httplib::Response& res, int status, const std::string& grpcStatus, const std::string& message,
                const std::string& where);
  void TokenError(httplib::Response& res, int status, const std::string& error,
                  const std::string& description);
  std::string NewAccessToken(const std::string& refreshToken);  // lock held
  std::string IdToken(const std::string& email, const std::string& clientId) const;
  std::string AlbumJson(const Album& album) const;
  std::string LibraryUrl() const;
  std::string UserOf(const std::string& email) const;
  std::string IncomingPath(const std::string& user, std::string& why);
  static int64_t Now();

  Server& server_;
  PhotosOptions options_;
  std::atomic<bool> approveAll_;

  mutable std::mutex mutex_;
  std::string approver_ = kDefaultEmail;
  std::vector<std::string> grantOnly_;  // empty: what was asked
  int denyNext_ = 0;
  std::map<std::string, Request> requests_;
  std::map<std::string, Code> codes_;
  std::map<std::string, Grant> grants_;
  std::map<std::string, Access> access_;
  std::map<std::string, Upload> uploads_;
  std::map<std::string, Session> sessions_;
  std::map<std::string, std::vector<Album>> albums_;  // by e-mail address
  std::map<std::string, MediaItem> items_;            // by media item id
  std::set<std::string> batchBusy_;                   // users with a batchCreate under way
  std::set<std::string> rejectFiles_;                 // batchCreate items that fail by name
  int64_t quota_ = -1;                                // Library calls left today; -1: no limit
  int busy_ = 0;                                      // calls still to answer 429 (rate)
  int64_t retryAfter_ = -1;                           // seconds for those; -1: no header
  int dropUploads_ = 0;                               // byte uploads still to break off midway
  int64_t batchHoldMs_ = 0;                           // how long batchCreate takes
  int64_t accessLifetime_ = 3599;
  int64_t expireAfter_ = -1;  // Library calls before every access token ends; -1: never
  // Callers (by Authorization) told to wait by a 429 with Retry-After, and until when.
  std::map<std::string, std::chrono::steady_clock::time_point> notBefore_;
  uint64_t nextId_ = 0;
};

}  // namespace skylift::sandbox
