#pragma once
// Request plumbing the service sides share: the browser pages of a sign-in and the answer to
// their form, the users named in control fields, parameter names, and the file of an upload on
// its way to disk. What each protocol checks stays in its own side.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ServiceSide.h"

namespace skylift::sandbox {

std::string Join(const std::vector<std::string>& items, const char* sep);
// The names of the pairs, in order.
std::vector<std::string> NamesOf(const Pairs& pairs);
// Value of the first pair with that name; empty when absent.
std::string ValueOf(const Pairs& pairs, std::string_view name);

// ---------------------------------------------------------------------------------------------
// Users named in control fields and sign-in forms. A user name is a folder under DATA.

constexpr const char* kBadUserName = "user names are 1 to 64 letters, digits, '_', '-' or '.'";
bool IsValidUserName(const std::string& name);
// False, with the reason in `error`, when `user` cannot name a user.
bool CheckUserName(const std::string& user, std::string& error);
// The "user" field; absent or empty names `fallback`.
std::string UserField(const Pairs& fields, const char* fallback);
// A control answer: "ok" and the members, all strings.
std::string OkJson(const std::vector<std::pair<std::string, std::string>>& members);
// The "approve_all" control field: sets `approveAll` and answers ok; false when it is absent.
bool TakeApproveAll(const Pairs& fields, std::atomic<bool>& approveAll, std::string& json);

// ---------------------------------------------------------------------------------------------
// Sign-in pages in the browser

// A page with the title as its heading, then `body`.
std::string SignInPage(const std::string& title, const std::string& body);
void SendSignInPage(httplib::Response& res, const std::string& title, const std::string& body);
// A refused page: status 400 and the reason under the title.
void RefuseSignInPage(httplib::Response& res, const std::string& title, const std::string& why);
// The answer to a sign-in form: unless `error` is already set, the form's choice goes through
// the side's control fields, exactly as a test would send it; then the done page, or the refusal.
void AnswerSignInForm(ServiceSide& side, httplib::Response& res, const Pairs& control, std::string error,
                      const std::string& refusedTitle, const std::string& doneTitle);

// ---------------------------------------------------------------------------------------------
// Uploads

// Reads and drops the rest of a request body.
bool DrainBody(const httplib::ContentReader& reader);
// An injected "reset" of an upload: the connection drops as soon as the body starts to come in.
void ResetUpload(Server& server, const httplib::Request& req, httplib::Response& res,
                 const httplib::ContentReader& reader);
// Hands the whole body to `feed`; when the connection is lost first, logs it as "<logName>: ...",
// answers 400 and returns false.
bool ReceiveBody(Server& server, const httplib::ContentReader& reader, httplib::Response& res,
                 const std::function<void(const char*, size_t)>& feed, const std::string& logName);

// The received file of an upload, created exclusively at a path the storage hands out and
// removed again unless taken. Any fault on the way only marks the upload failed: the body is
// read on, and answered once it is in.
class IncomingFile {
 public:
  IncomingFile() = default;
  IncomingFile(const IncomingFile&) = delete;
  IncomingFile& operator=(const IncomingFile&) = delete;
  ~IncomingFile() { Discard(); }

  // `path` empty: the storage refused, for the reason `why`. Faults are logged as
  // "<logName>: ...".
  void Open(Server& server, const std::string& path, const std::string& why, const std::string& logName);
  void Write(std::string_view bytes);
  void Flush();
  // Closes the file and hands its path over; the caller moves it away.
  std::string Take();
  void Discard();

  bool failed() const { return failed_; }
  void MarkFailed() { failed_ = true; }
  uint64_t size() const { return size_; }

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  uint64_t size_ = 0;
  bool failed_ = false;
};

}  // namespace skylift::sandbox
