#include "SidePlumbing.h"

#include <httplib.h>

#include "Server.h"

namespace skylift::sandbox {

std::string Join(const std::vector<std::string>& items, const char* sep) {
  std::string r;
  for (size_t i = 0; i < items.size(); ++i) r += (i ? sep : "") + items[i];
  return r;
}

std::vector<std::string> NamesOf(const Pairs& pairs) {
  std::vector<std::string> names;
  for (const auto& p : pairs) names.push_back(p.first);
  return names;
}

std::string ValueOf(const Pairs& pairs, std::string_view name) {
  const std::string* v = FindValue(pairs, name);
  return v ? *v : std::string();
}

bool IsValidUserName(const std::string& name) {
  if (name.empty() || name.size() > 64 || name == "." || name == "..") return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-' || c == '.'))
      return false;
  return true;
}

bool CheckUserName(const std::string& user, std::string& error) {
  if (IsValidUserName(user)) return true;
  error = kBadUserName;
  return false;
}

std::string UserField(const Pairs& fields, const char* fallback) {
  const std::string* v = FindValue(fields, "user");
  return v && !v->empty() ? *v : fallback;
}

std::string OkJson(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string j = "{\"ok\":true";
  for (const auto& [k, v] : members) j += ",\"" + EscapeJson(k) + "\":\"" + EscapeJson(v) + "\"";
  return j + "}";
}

bool TakeApproveAll(const Pairs& fields, std::atomic<bool>& approveAll, std::string& json) {
  const std::string* v = FindValue(fields, "approve_all");
  if (!v) return false;
  approveAll = *v != "0";
  json = "{\"ok\":true}";
  return true;
}

std::string SignInPage(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + EscapeHtml(title) +
         "</title></head>\n<body style=\"font-family:sans-serif;margin:2em\">\n<h1>" + EscapeHtml(title) +
         "</h1>\n" + body + "</body></html>\n";
}

void SendSignInPage(httplib::Response& res, const std::string& title, const std::string& body) {
  res.set_content(SignInPage(title, body), "text/html; charset=utf-8");
}

void RefuseSignInPage(httplib::Response& res, const std::string& title, const std::string& why) {
  res.status = 400;
  SendSignInPage(res, title, "<p>" + EscapeHtml(why) + "</p>\n");
}

void AnswerSignInForm(ServiceSide& side, httplib::Response& res, const Pairs& control, std::string error,
                      const std::string& refusedTitle, const std::string& doneTitle) {
  std::string json;
  if (error.empty()) side.Control(control, json, error);
  if (!error.empty()) return RefuseSignInPage(res, refusedTitle, error);
  SendSignInPage(res, doneTitle, "<p>You may close this window and return to the application.</p>\n");
}

bool DrainBody(const httplib::ContentReader& reader) {
  return reader([](const char*, size_t) { return true; });
}

void ResetUpload(Server& server, const httplib::Request& req, httplib::Response& res,
                 const httplib::ContentReader& reader) {
  bool done = false;
  reader([&](const char*, size_t) {
    done = server.ResetConnection(req);
    return false;
  });
  if (!done) server.ResetConnection(req);
  res.status = 500;
}

bool ReceiveBody(Server& server, const httplib::ContentReader& reader, httplib::Response& res,
                 const std::function<void(const char*, size_t)>& feed, const std::string& logName) {
  const bool received = reader([&](const char* data, size_t n) {
    feed(data, n);  // a layout fault is answered once the whole body is in
    return true;
  });
  if (received) return true;
  server.Log(logName + ": connection lost before the body was complete", true);
  res.status = 400;
  return false;
}

void IncomingFile::Open(Server& server, const std::string& path, const std::string& why,
                        const std::string& logName) {
  if (path.empty()) {
    server.Log(logName + ": " + why, true);
    failed_ = true;
    return;
  }
  file_ = std::fopen(path.c_str(), "wbx");
  if (!file_) {
    server.Log(logName + ": cannot create " + path, true);
    failed_ = true;
    return;
  }
  path_ = path;
}

void IncomingFile::Write(std::string_view bytes) {
  size_ += bytes.size();
  if (file_ && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failed_ = true;
}

void IncomingFile::Flush() {
  if (file_ && std::fflush(file_) != 0) failed_ = true;
}

std::string IncomingFile::Take() {
  if (file_ && std::fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
  std::string path;
  path.swap(path_);
  return path;
}

void IncomingFile::Discard() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (!path_.empty()) std::remove(path_.c_str());
  path_.clear();
}

}  // namespace skylift::sandbox
