#pragma once
// Flickr as the sandbox speaks it: the REST endpoint with signed calls, the authorisation page of
// the frob flow, the OAuth 1.0a endpoints and authorisation page, photosets, and the upload
// endpoint with its multipart body. Every check is made here from the protocol's description,
// never with the client's code.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ServiceSide.h"

namespace skylift::sandbox {

class FlickrSide : public ServiceSide {
 public:
  FlickrSide(Server& server, std::string apiKey, std::string secret, bool approveAll);

  std::string name() const override { return "flickr"; }
  void Mount(httplib::Server& main, httplib::Server& upload) override;
  std::vector<std::pair<std::string, std::string>> StartLineFields() const override;
  bool Control(const Pairs& fields, std::string& json, std::string& error) override;
  void Reset() override;

  static constexpr const char* kDefaultUser = "sandboxuser";
  static constexpr const char* kDefaultAlbum = "default";

 private:
  struct User {
    std::string name;
    std::string nsid;
    std::string fullname;
  };
  struct Frob {
    bool approved = false;
    std::string user;
    std::string perms;           // granted on approval
    std::string requestedPerms;  // asked for on the authorisation page
    std::string token;           // issued by getToken
  };
  struct Token {
    std::string user;
    std::string perms;
    std::string secret;  // OAuth access tokens only
    bool oauth = false;  // an OAuth access token; the frob road's calls do not take it
  };
  // An OAuth request token between request_token and access_token.
  struct RequestToken {
    std::string secret;
    std::string callback;  // "oob" or the address the browser returns to
    bool approved = false;
    std::string user;
    std::string perms;
    std::string verifier;
  };
  struct Photoset {
    std::string id;
    std::string owner;  // user name
    std::string title;
    std::string description;
    bool titleInList = true;  // false: getList leaves out the title element
    std::vector<std::string> photos;
  };
  struct Photo {
    std::string id;
    std::string owner;
    std::string folder;  // album folder holding the file: "default" or a photoset id
    std::vector<std::string> sets;
    std::string title;
    int64_t uploadedAt = 0;  // seconds since 1970
  };
  // A Flickr error answer: code and message.
  struct Err {
    std::string code;
    std::string msg;
    explicit operator bool() const { return !code.empty(); }
  };
  class UploadCheck;

  void HandleRest(const httplib::Request& req, httplib::Response& res);
  void HandleAuthPage(const httplib::Request& req, httplib::Response& res);
  void HandleAuthApprove(const httplib::Request& req, httplib::Response& res);
  void HandleUpload(const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader& reader);

  // A failure set up for the OAuth step "request_token" or "access_token": answered, true.
  bool InjectedOAuthFailure(const std::string& step, const httplib::Request& req, httplib::Response& res);
  // OAuth 1.0a: request_token and access_token, the authorisation page and its approval, and
  // REST calls signed the OAuth way.
  void HandleRequestToken(const httplib::Request& req, httplib::Response& res);
  void HandleAccessToken(const httplib::Request& req, httplib::Response& res);
  void HandleOAuthAuthorize(const httplib::Request& req, httplib::Response& res);
  void HandleOAuthApprove(const httplib::Request& req, httplib::Response& res);
  void HandleOAuthRest(const httplib::Request& req, httplib::Response& res, const Pairs& params);
  // Consumer key, signature method, timestamp, signature and nonce of an OAuth request; the
  // empty text when it passes, else the oauth_problem name. Lock held.
  std::string CheckOAuth(const std::string& httpMethod, const std::string& uri, const Pairs& params,
                         const std::string& tokenSecret);
  // The browser's way back after an approval: a redirect to the callback, or the code page.
  void FinishApproval(httplib::Response& res, const std::string& token, const RequestToken& rt);
  // The signed OAuth upload fields; fills the owner's user name when they pass.
  Err CheckOAuthUploadFields(const Pairs& fields, const std::string& uri, std::string& user);

  // The answer of one REST method, called with the lock held and the call's checks passed.
  Err Dispatch(const std::string& method, const Pairs& params, const Token* caller, std::string& body);

  // The signed upload fields (in upload order) checked against key, signature and token;
  // fills the owner's user name when they pass.
  Err CheckUploadFields(const std::vector<std::string>& values, std::string& user);
  // Signature over every pair but api_sig, as the protocol defines it.
  std::string Sign(const Pairs& pairs) const;
  static bool PermsAtLeast(const std::string& have, const std::string& need);

  // The user of that name, created on first use; `seed` gives a new user the two sample
  // photosets.
  User& EnsureUser(const std::string& name, bool seed = true);  // lock held
  std::string NewPhotoset(const std::string& user, const std::string& title, const std::string& description,
                          bool titleInList);                                // lock held
  std::string NewToken(const std::string& user, const std::string& perms);  // lock held
  std::string AuthXml(const std::string& token, const Token& t);            // lock held
  Photoset* FindPhotoset(const std::string& id);                            // lock held

  void ReplyOk(httplib::Response& res, const std::string& inner) const;
  void ReplyErr(httplib::Response& res, const Err& err) const;
  void ReplyUploadErr(httplib::Response& res, const Err& err, const std::string& style) const;
  // A request that breaks the protocol's layout: answered as a Flickr error with code 400 so the
  // client's error report carries the reason; logged as a problem.
  void ReplyViolation(httplib::Response& res, const std::string& where, const std::string& what, bool upload);

  Server& server_;
  const std::string apiKey_;
  const std::string secret_;
  std::atomic<bool> approveAll_;

  std::mutex mutex_;
  std::map<std::string, User> users_;  // by name
  std::map<std::string, Frob> frobs_;
  std::map<std::string, Token> tokens_;
  std::map<std::string, RequestToken> requestTokens_;
  std::set<std::string> nonces_;  // consumer key, token, timestamp and nonce of every signed request
  std::vector<Photoset> photosets_;
  std::map<std::string, Photo> photos_;
  uint64_t nextPhotoset_ = 0;
  uint64_t nextPhoto_ = 0;
  uint64_t nextNsid_ = 0;
};

}  // namespace skylift::sandbox
