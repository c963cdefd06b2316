#pragma once
// Google and Picasa Web Albums as the sandbox speaks them, on two listeners of their own:
//
// The accounts host (HTTPS only; started when a certificate and key are given):
//   POST /accounts/ClientLogin?accountType=..&Email=..&Passwd=..&service=lh2&source=
//        e-mail address and password of a known account give "SID=", "LSID=" and "Auth=" lines;
//        a wrong password "Error=BadAuthentication" (status 403); an account can be made to
//        answer any other error name through the control.
//   POST /accounts/IssueAuthToken?SID=..&LSID=..&service=gaia  a one-time sign-in token
//   GET  /accounts/TokenAuth?auth=..&service=lh2&source=..&continue=..
//        takes the sign-in token and sends the browser on to the continue address, which must
//        be the Picasa host's /lh/sredir
// The Picasa host (HTTP):
//   GET  /data/feed/api/user/<email or user name>   the album feed (Atom)
//   POST /data/feed/api/user/default/albumid/<id>   the photo upload (multipart/related);
//        201 with an entry whose id carries user name and photo id
//   GET  /lh/sredir?uname=..&target=PHOTO&id=..     redirect to the photo's page
//   GET  /lh/photo/<user>/<photo id>                the photo's page; "/image" the picture
//
// Every request's form (verbs, HTTP version, agent names, headers, query order and encoding,
// body layout) is checked here from the protocol's description, never with the client's code.
// Uploads go to DATA/picasa/<user name>/<album id>/.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Failures.h"
#include "ServiceSide.h"

namespace skylift::sandbox {

struct GoogleOptions {
  int accountsPort = 0;  // 0: any free port
  int picasaPort = 0;
  std::string tlsCert;  // PEM files of the accounts host; without them it does not start
  std::string tlsKey;
  std::vector<std::pair<std::string, std::string>> users;  // e-mail address, password
};

class GoogleSide : public ServiceSide {
 public:
  GoogleSide(Server& server, GoogleOptions options);

  std::string name() const override { return "picasa"; }
  void Mount(httplib::Server& main, httplib::Server& upload) override;
  std::vector<std::pair<std::string, std::string>> StartLineFields() const override;
  bool Control(const Pairs& fields, std::string& json, std::string& error) override;
  void Reset() override;

  static constexpr const char* kDefaultEmail = "sandboxuser@gmail.com";
  static constexpr const char* kDefaultPassword = "sandbox-password";

  // Checks an e-mail address of the command line: a user name before the "@" that can name a
  // folder, something after it, no ":" and only printable ASCII. Empty when it is fine.
  static std::string CheckEmail(const std::string& email);

 private:
  struct Album {
    std::string id;
    std::string title;
  };
  struct Account {
    std::string email;
    std::string password;
    std::string user;        // Picasa user name: the part before "@"
    std::string loginError;  // error name ClientLogin answers with; empty: none
    std::vector<Album> albums;
  };
  struct Login {
    std::string email;
    std::string sid, lsid, auth;
  };
  struct Photo {
    std::string id;
    std::string user;
    std::string album;
    std::string title;
    std::string storedName;
    uint64_t size = 0;
  };
  class UploadCheck;

  void HandleClientLogin(const httplib::Request& req, httplib::Response& res);
  void HandleIssueAuthToken(const httplib::Request& req, httplib::Response& res);
  void HandleTokenAuth(const httplib::Request& req, httplib::Response& res);
  void HandleFeed(const httplib::Request& req, httplib::Response& res);
  void HandleUpload(const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader& reader);
  void HandleRedirect(const httplib::Request& req, httplib::Response& res);
  void HandlePhotoPage(const httplib::Request& req, httplib::Response& res);
  void HandlePhotoImage(const httplib::Request& req, httplib::Response& res);

  // Checks shared by the two calls the program makes to the accounts host; empty when they pass.
  std::string CheckAccountsCall(const httplib::Request& req) const;
  // An injected failure of `operation`, answered; false when none is due.
  bool Inject(const std::string& operation, const httplib::Request& req, httplib::Response& res);
  // Answers a failure rule: a transport failure, or the service's own error (for the accounts
  // host an "Error=" line naming `code`, for the Picasa host the HTTP status `code` with `msg`).
  void AnswerFailure(const std::string& operation, const FailRule& rule, const httplib::Request& req,
                     httplib::Response& res);
  void AccountsRefusal(httplib::Response& res, const std::string& where, const std::string& what);
  void PicasaRefusal(httplib::Response& res, const std::string& where, const std::string& what,
                     int status = 400);

  void SeedAccounts();                                                         // lock held
  Account& AddAccount(const std::string& email, const std::string& password);  // lock held
  Account* FindAccount(const std::string& emailOrUser);                        // lock held
  const Login* FindLoginByAuth(const std::string& auth) const;                 // lock held
  Login NewLogin(const std::string& email);                                    // lock held
  std::string NewAlbum(Account& account, const std::string& title);            // lock held
  void RegisterAlbums(const Account& account);                                 // lock held
  std::string PicasaUrl() const;

  Server& server_;
  GoogleOptions options_;

  mutable std::mutex mutex_;
  std::vector<Account> accounts_;
  std::vector<Login> logins_;
  std::map<std::string, std::string> signinTokens_;  // token -> e-mail address, used once
  std::map<std::string, Photo> photos_;              // by photo id
  uint64_t nextAlbum_ = 0;
  uint64_t nextPhoto_ = 0;
};

}  // namespace skylift::sandbox
