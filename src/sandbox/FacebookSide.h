#pragma once
// Facebook as the sandbox speaks it: the REST server (version 1.0) at /restserver.php with
// signed form calls and the multipart photo upload, and the login page /login.php that approves
// an auth token. Both live on a listener of their own. Every check is made here from the
// protocol's description, never with the client's code.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ServiceSide.h"

namespace skylift::sandbox {

class FacebookSide : public ServiceSide {
 public:
  FacebookSide(Server& server, std::string apiKey, std::string secret, bool approveAll, int port);

  std::string name() const override { return "facebook"; }
  void Mount(httplib::Server& main, httplib::Server& upload) override;
  std::vector<std::pair<std::string, std::string>> StartLineFields() const override;
  bool Control(const Pairs& fields, std::string& json, std::string& error) override;
  void Reset() override;

  static constexpr const char* kDefaultUser = "sandboxuser";

  // An error reply: error_code and error_msg (left out when `withMsg` is false).
  struct Err {
    std::string code;
    std::string msg;
    bool withMsg = true;
    explicit operator bool() const { return !code.empty(); }
  };

 private:
  struct User {
    std::string login;  // folder name under DATA/facebook
    std::string uid;
    std::string fullname;
    std::string email;
  };
  struct Token {
    bool approved = false;
    bool refused = false;
    std::string user;     // login, once approved
    std::string session;  // issued by getSession
  };
  enum class SessionState { Valid, Expired, Unpromotable };
  struct Session {
    std::string user;
    SessionState state = SessionState::Valid;
  };
  struct Album {
    std::string aid;
    std::string owner;  // login
    std::string name;
    uint64_t created = 0;
    size_t size = 0;
  };
  struct LastUpload {
    std::string pid, aid, user, caption, filename, stored;
    uint64_t size = 0;
  };
  class UploadCheck;
  friend class UploadCheck;

  void HandleRest(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
  void HandleUpload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader,
                    const std::string& contentType);
  void HandleLoginPage(const httplib::Request& req, httplib::Response& res);
  void HandleLoginAnswer(const httplib::Request& req, httplib::Response& res);

  // The reply body of one REST method; called with the lock held once the call's checks passed.
  Err Dispatch(const std::string& method, const Pairs& params, std::string& reply);
  // The session named by session_key, when valid and owned by the user with that uid.
  Err CheckSession(const std::string& sessionKey, const std::string& uid, const User** owner);

  // The upload's fields (name, value in the order received) checked against key, signature,
  // session and album; fills the owner's login and the target album.
  Err CheckUploadFields(const Pairs& fields, std::string& user, std::string& aid);
  // Signature over every pair but sig, as the REST server defines it.
  std::string Sign(const Pairs& pairs) const;

  User& EnsureUser(const std::string& login, const std::string& fullname = {});  // lock held
  const User* FindUserByUid(const std::string& uid) const;                       // lock held
  std::string NewAlbum(const std::string& owner, const std::string& name);       // lock held
  Album* FindAlbum(const std::string& aid);                                      // lock held
  std::string DefaultAlbum(const std::string& owner);                            // lock held
  std::string NewSession(const std::string& user);                               // lock held

  void ReplyOk(httplib::Response& res, const std::string& root, const std::string& inner,
               bool list = false) const;
  void ReplyErr(httplib::Response& res, const Err& err, const Pairs& args) const;
  // A request that breaks the protocol's layout: an error reply with code 100 carrying the
  // reason, logged as a problem.
  void ReplyViolation(httplib::Response& res, const std::string& where, const std::string& what,
                      const Pairs& args);

  Server& server_;
  const std::string apiKey_;
  const std::string secret_;
  std::atomic<bool> approveAll_;
  const int port_;

  std::mutex mutex_;
  std::map<std::string, User> users_;  // by login
  std::map<std::string, Token> tokens_;
  std::map<std::string, Session> sessions_;
  std::vector<Album> albums_;
  LastUpload last_;
  uint64_t nextUid_ = 0;
  uint64_t nextAlbum_ = 0;
  uint64_t nextPhoto_ = 0;
};

}  // namespace skylift::sandbox
