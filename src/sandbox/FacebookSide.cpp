#include "FacebookSide.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

#include "Multipart.h"
#include "Server.h"
#include "SidePlumbing.h"
#include "text/Digest.h"

namespace skylift::sandbox {
namespace {

constexpr const char* kService = "facebook";
constexpr const char* kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr const char* kNs =
    " xmlns=\"http://api.facebook.com/1.0/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xsi:schemaLocation=\"http://api.facebook.com/1.0/ http://api.facebook.com/1.0/facebook.xsd\"";
constexpr size_t kMaxFormBytes = 1 << 20;
constexpr size_t kMaxFieldBytes = 64 * 1024;
constexpr const char* kProfileAlbum = "Profile Pictures";
constexpr const char* kDefaultAlbumName = "Sandbox Photos";

// The parameters of each REST method in the order they are sent; "sig" always comes last.
struct MethodRule {
  const char* name;
  std::vector<std::string> order;
};

const std::vector<MethodRule> kMethods = {
    {"auth.createToken", {"api_key", "method", "v", "sig"}},
    {"facebook.auth.getSession", {"api_key", "auth_token", "method", "sig"}},
    {"facebook.users.getInfo", {"api_key", "call_id", "fields", "method", "session_key", "uids", "v", "sig"}},
    {"auth.promoteSession", {"api_key", "call_id", "method", "session_key", "uid", "v", "sig"}},
    {"Photos.getAlbums", {"api_key", "call_id", "method", "session_key", "uid", "v", "sig"}},
};

// The fields of Photos.upload in the order they are sent; "aid" opens them when an album is
// chosen. The file part follows "sig".
const std::vector<std::string> kUploadFields = {"api_key",     "call_id", "caption", "method",
                                                "session_key", "uid",     "v",       "sig"};

const MethodRule* FindMethod(const std::string& name) {
  for (const auto& m : kMethods)
    if (name == m.name) return &m;
  return nullptr;
}

bool EqualsNoCase(const std::string& a, const char* b) {
  const std::string_view bv(b);
  if (a.size() != bv.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(bv[i])))
      return false;
  return true;
}

// 27 hyphens and the time stamp mmddyyhhnnsszzz of the moment the body was made.
bool IsStampBoundary(const std::string& b) {
  if (b.size() != 42 || b.compare(0, 27, std::string(27, '-')) != 0) return false;
  for (size_t i = 27; i < 42; ++i)
    if (b[i] < '0' || b[i] > '9') return false;
  auto two = [&](size_t at) { return (b[at] - '0') * 10 + (b[at + 1] - '0'); };
  return two(27) >= 1 && two(27) <= 12 && two(29) >= 1 && two(29) <= 31 && two(33) <= 23 && two(35) <= 59 &&
         two(37) <= 59;
}

uint64_t Now() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

std::string Element(const std::string& name, const std::string& text) {
  return "<" + name + ">" + EscapeXml(text) + "</" + name + ">";
}

// A reply document: the root with the service's namespace, and its content.
std::string ReplyXml(const std::string& root, const std::string& inner, bool list) {
  return std::string(kXmlHead) + "<" + root + kNs + (list ? " list=\"true\"" : "") +
         (inner.empty() ? "/>\n" : ">" + inner + "</" + root + ">\n");
}

// The names of a "fields" list: comma-separated, blanks around each name dropped.
std::vector<std::string> SplitFields(const std::string& list) {
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    names.push_back(name);
    if (comma == std::string::npos) return names;
    start = comma + 1;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Upload body check: the signed fields in their order, then the file; the file streams to disk.

class FacebookSide::UploadCheck {
 public:
  UploadCheck(FacebookSide& side, const std::string& boundary)
      : side_(side),
        reader_(boundary,
                MultipartReader::Callbacks{
                    [this](const std::vector<std::string>& h, std::string& e) { return PartBegin(h, e); },
                    [this](std::string_view b, std::string& e) { return PartData(b, e); }, nullptr}) {}

  void Feed(const char* data, size_t n) { reader_.Feed(std::string_view(data, n)); }

  // The layout fault of the whole body; empty when it is laid out as the protocol says.
  std::string Finish() {
    if (!reader_.Finish()) return reader_.error();
    if (!reader_.preamble().empty())
      return "the body must start with \"--\" and the boundary (the first part is a field), "
             "found " +
             std::to_string(reader_.preamble().size()) + " bytes before it";
    if (!sawFile_) return "the body has no file part";
    if (reader_.epilogue() != "\r\n")
      return "the closing boundary must be followed by exactly CR LF, found " +
             std::to_string(reader_.epilogue().size()) + " bytes";
    file_.Flush();
    return {};
  }

  std::string TakeIncoming() { return file_.Take(); }

  const Pairs& fields() const { return fields_; }
  const Err& err() const { return err_; }
  bool writeFailed() const { return file_.failed(); }
  uint64_t size() const { return file_.size(); }
  bool looksLikeJpeg() const { return magic_ == std::string("\xff\xd8\xff", 3); }
  const std::string& filename() const { return filename_; }
  const std::string& user() const { return user_; }
  const std::string& aid() const { return aid_; }

 private:
  std::vector<std::string> Expected() const {
    std::vector<std::string> names;
    if (withAid_) names.emplace_back("aid");
    names.insert(names.end(), kUploadFields.begin(), kUploadFields.end());
    return names;
  }

  bool PartBegin(const std::vector<std::string>& headers, std::string& error) {
    const size_t idx = part_++;
    if (sawFile_) {
      error = "unexpected part after the file";
      return false;
    }
    const std::string fieldPrefix = "Content-Disposition: form-data; name=\"";
    const std::string filePrefix = "Content-Disposition: form-data; filename=\"";
    const std::string where = "part " + std::to_string(idx + 1);
    if (!headers.empty() && headers[0].rfind(fieldPrefix, 0) == 0) {
      const std::string& line = headers[0];
      const std::string name = line.size() > fieldPrefix.size() && line.back() == '"'
                                   ? line.substr(fieldPrefix.size(), line.size() - fieldPrefix.size() - 1)
                                   : std::string();
      if (idx == 0) withAid_ = name == "aid";
      const std::vector<std::string> expected = Expected();
      if (headers.size() != 1 || name.empty() || idx >= expected.size() || name != expected[idx]) {
        error = where + " must be " +
                (idx < expected.size() ? "the field \"" + expected[idx] + "\" with the one header line '" +
                                             fieldPrefix + expected[idx] + "\"'"
                                       : std::string("the file part")) +
                "; fields come in the order " + Join(expected, ", ") + ", found '" + Join(headers, "' '") +
                "'";
        return false;
      }
      fields_.emplace_back(name, std::string());
      return true;
    }
    const std::vector<std::string> expected = Expected();
    if (fields_.size() != expected.size()) {
      error = where + " must be the field \"" +
              (fields_.size() < expected.size() ? expected[fields_.size()] : std::string("?")) +
              "\": the file part comes after the fields " + Join(expected, ", ") + ", found '" +
              Join(headers, "' '") + "'";
      return false;
    }
    const bool fileHeaders = headers.size() == 2 && headers[0].size() > filePrefix.size() &&
                             headers[0].rfind(filePrefix, 0) == 0 && headers[0].back() == '"' &&
                             headers[1] == "Content-Type: image/jpeg";
    if (!fileHeaders) {
      error = where + " must be the file with the header lines '" + filePrefix +
              "<file name>\"' (no field name) and 'Content-Type: image/jpeg', found '" +
              Join(headers, "' '") + "'";
      return false;
    }
    filename_ = headers[0].substr(filePrefix.size(), headers[0].size() - filePrefix.size() - 1);
    if (filename_.find('"') != std::string::npos) {
      error = "the file name holds a double quote; it must be written %22";
      return false;
    }
    sawFile_ = true;
    err_ = side_.CheckUploadFields(fields_, user_, aid_);
    if (err_) return true;  // read on, answer once the body is in
    std::string why;
    const std::string path = side_.server_.storage().IncomingPath(kService, user_, aid_, why);
    file_.Open(side_.server_, path, why, "facebook upload");
    return true;
  }

  bool PartData(std::string_view bytes, std::string& error) {
    if (!sawFile_) {
      std::string& value = fields_.back().second;
      if (value.size() + bytes.size() > kMaxFieldBytes) {
        error = "field \"" + fields_.back().first + "\" is too long";
        return false;
      }
      value.append(bytes);
      return true;
    }
    if (magic_.size() < 3) magic_.append(bytes.substr(0, 3 - magic_.size()));
    file_.Write(bytes);
    return true;
  }

  FacebookSide& side_;
  MultipartReader reader_;
  size_t part_ = 0;
  bool withAid_ = false;
  bool sawFile_ = false;
  Pairs fields_;
  std::string filename_;
  std::string user_;
  std::string aid_;
  Err err_;
  IncomingFile file_;
  std::string magic_;
};

// ---------------------------------------------------------------------------------------------

FacebookSide::FacebookSide(Server& server, std::string apiKey, std::string secret, bool approveAll, int port)
    : server_(server),
      apiKey_(std::move(apiKey)),
      secret_(std::move(secret)),
      approveAll_(approveAll),
      port_(port) {}

void FacebookSide::Mount(httplib::Server&, httplib::Server&) {
  httplib::Server& http = server_.AddListener(kService, port_);
  http.Post("/restserver.php",
            [this](const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader& reader) { HandleRest(req, res, reader); });
  http.Get("/restserver.php", [this](const httplib::Request&, httplib::Response& res) {
    ReplyViolation(res, "rest", "REST calls are POSTed", {});
  });
  http.Get("/login.php",
           [this](const httplib::Request& req, httplib::Response& res) { HandleLoginPage(req, res); });
  http.Post("/login.php",
            [this](const httplib::Request& req, httplib::Response& res) { HandleLoginAnswer(req, res); });
}

std::vector<std::pair<std::string, std::string>> FacebookSide::StartLineFields() const {
  const std::string url = server_.ListenerUrl(kService);
  return {{"facebook_api", url}, {"facebook_login", url}};
}

void FacebookSide::Reset() {
  std::lock_guard lock(mutex_);
  users_.clear();
  tokens_.clear();
  sessions_.clear();
  albums_.clear();
  last_ = LastUpload{};
}

// ---------------------------------------------------------------------------------------------
// Signatures, users, albums, sessions

std::string FacebookSide::Sign(const Pairs& pairs) const {
  // "name=value" of every argument but sig, sorted by name, joined, then the secret.
  Pairs args;
  for (const auto& p : pairs)
    if (p.first != "sig") args.push_back(p);
  std::sort(args.begin(), args.end(), [](const Pair& a, const Pair& b) { return a.first < b.first; });
  std::string text;
  for (const auto& a : args) text += a.first + "=" + a.second;
  return MD5Hex(text + secret_);
}

FacebookSide::User& FacebookSide::EnsureUser(const std::string& login, const std::string& fullname) {
  auto it = users_.find(login);
  if (it != users_.end()) {
    if (!fullname.empty()) it->second.fullname = fullname;
    return it->second;
  }
  User u;
  u.login = login;
  u.uid = std::to_string(100000000000001ULL + nextUid_++);
  u.fullname = !fullname.empty() ? fullname : login == kDefaultUser ? "Sandbox User" : login;
  u.email = login + "@sandbox.invalid";
  User& user = users_.emplace(login, u).first->second;
  // Every new user owns the service's profile album, which a client leaves out of its list,
  // and two more; one with a name outside ASCII.
  NewAlbum(login, kProfileAlbum);
  NewAlbum(login, "Holidays");
  NewAlbum(login, "\xc3\x89t\xc3\xa9 \xc3\xa0 Z\xc3\xbcrich");
  return user;
}

const FacebookSide::User* FacebookSide::FindUserByUid(const std::string& uid) const {
  for (const auto& [login, u] : users_)
    if (u.uid == uid) return &u;
  return nullptr;
}

std::string FacebookSide::NewAlbum(const std::string& owner, const std::string& name) {
  Album a;
  a.aid = std::to_string(800000000000000001ULL + nextAlbum_++);
  a.owner = owner;
  a.name = name;
  a.created = Now();
  std::string why;
  if (!server_.storage().SetAlbum(kService, owner, a.aid, name, why))
    server_.Log("facebook album " + a.aid + ": " + why, true);
  albums_.push_back(a);
  return a.aid;
}

FacebookSide::Album* FacebookSide::FindAlbum(const std::string& aid) {
  for (auto& a : albums_)
    if (a.aid == aid) return &a;
  return nullptr;
}

std::string FacebookSide::DefaultAlbum(const std::string& owner) {
  // As the service does, an upload without an album goes to the application's own album,
  // made on first use.
  for (const auto& a : albums_)
    if (a.owner == owner && a.name == kDefaultAlbumName) return a.aid;
  return NewAlbum(owner, kDefaultAlbumName);
}

std::string FacebookSide::NewSession(const std::string& user) {
  const User& u = EnsureUser(user);
  std::string key;
  do {
    key = "2." + RandomHex(24) + ".86400." + std::to_string(Now()) + "-" + u.uid;
  } while (sessions_.count(key));
  sessions_[key] = Session{user, SessionState::Valid};
  return key;
}

FacebookSide::Err FacebookSide::CheckSession(const std::string& sessionKey, const std::string& uid,
                                             const User** owner) {
  auto it = sessions_.find(sessionKey);
  if (sessionKey.empty() || it == sessions_.end() || it->second.state == SessionState::Expired)
    return {"102", "Session key invalid or no longer valid"};
  const User& u = EnsureUser(it->second.user);
  if (u.uid != uid) return {"100", "Invalid parameter: uid is not the session's user"};
  if (owner) *owner = &u;
  return {};
}

// ---------------------------------------------------------------------------------------------
// Replies

void FacebookSide::ReplyOk(httplib::Response& res, const std::string& root, const std::string& inner,
                           bool list) const {
  res.status = 200;
  res.set_content(ReplyXml(root, inner, list), "text/xml; charset=utf-8");
}

void FacebookSide::ReplyErr(httplib::Response& res, const Err& err, const Pairs& args) const {
  std::string body =
      std::string(kXmlHead) + "<error_response" + kNs + ">\n  " + Element("error_code", err.code) + "\n";
  if (err.withMsg) body += "  " + Element("error_msg", err.msg) + "\n";
  body += "  <request_args list=\"true\">\n";
  for (const auto& a : args)
    body += "    <arg>\n      " + Element("key", a.first) + "\n      " + Element("value", a.second) +
            "\n    </arg>\n";
  body += "  </request_args>\n</error_response>\n";
  res.status = 200;
  res.set_content(body, "text/xml; charset=utf-8");
}

void FacebookSide::ReplyViolation(httplib::Response& res, const std::string& where, const std::string& what,
                                  const Pairs& args) {
  server_.Log("facebook " + where + " refused: " + what, true);
  ReplyErr(res, Err{"100", "Invalid parameter: " + what}, args);
}

// ---------------------------------------------------------------------------------------------
// REST server

void FacebookSide::HandleRest(const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) {
  const std::string contentType = req.get_header_value("Content-Type");
  // The library would decode a multipart body itself; this side reads every body raw. The
  // request object is the library's own mutable one, handed to handlers as const.
  const_cast<httplib::Request&>(req).headers.erase("Content-Type");
  if (contentType.rfind("multipart/form-data", 0) == 0) return HandleUpload(req, res, reader, contentType);

  std::string body;
  bool tooLong = false;
  const bool received = reader([&](const char* data, size_t n) {
    if (body.size() + n > kMaxFormBytes)
      tooLong = true;
    else
      body.append(data, n);
    return true;
  });
  if (!received) {
    server_.Log("facebook rest: connection lost before the body was complete", true);
    res.status = 400;
    return;
  }
  const Pairs params = tooLong ? Pairs{} : ParseQuery(body);
  const std::string method = ValueOf(params, "method");

  if (auto rule = server_.failures().Take(kService, method)) {
    server_.Log("facebook rest " + method + " injected " + FailModeName(rule->mode));
    if (!server_.ApplyTransportFailure(*rule, req, res))
      ReplyErr(res,
               Err{rule->code.empty() ? "2" : rule->code,
                   rule->msg.empty() && rule->code.empty() ? "Service temporarily unavailable" : rule->msg,
                   rule->style != "nomsg"},
               params);
    return;
  }

  const std::string where = "rest " + (method.empty() ? std::string("(no method)") : method);
  if (tooLong) return ReplyViolation(res, where, "the form body is too long", {});
  if (contentType.rfind("application/x-www-form-urlencoded", 0) != 0)
    return ReplyViolation(
        res, where, "calls are form posts (application/x-www-form-urlencoded), found '" + contentType + "'",
        params);
  // The upload's own settings must not linger into the calls after it.
  if (req.has_header("MIME-Version") || !req.has_header("User-Agent"))
    return ReplyViolation(res, where,
                          "form calls carry the client's usual headers: a User-Agent and no "
                          "MIME-Version",
                          params);
  if (!QueryOf(req.target).empty())
    return ReplyViolation(res, where, "calls carry their parameters in the body, not the address", params);

  const MethodRule* rule = FindMethod(method);
  if (!rule) {
    const Err err{"3", "Unknown method"};
    server_.Log("facebook " + where + " fail " + err.code + " " + err.msg);
    return ReplyErr(res, err, params);
  }
  if (NamesOf(params) != rule->order)
    return ReplyViolation(res, where,
                          "parameters must be " + Join(rule->order, ", ") + " in this order, found " +
                              Join(NamesOf(params), ", "),
                          params);
  if (const std::string* v = FindValue(params, "v"); v && *v != "1.0")
    return ReplyViolation(res, where, "v must be 1.0", params);
  if (method == "Photos.getAlbums" && ValueOf(params, "call_id") != "1")
    return ReplyViolation(res, where, "Photos.getAlbums sends call_id=1", params);
  if (method == "facebook.users.getInfo" && ValueOf(params, "call_id") != ValueOf(params, "uids"))
    return ReplyViolation(res, where, "call_id must be the user id, as uids", params);
  if (method == "auth.promoteSession" && ValueOf(params, "call_id") != ValueOf(params, "uid"))
    return ReplyViolation(res, where, "call_id must be the user id, as uid", params);

  Err err;
  std::string reply;
  if (ValueOf(params, "api_key") != apiKey_) {
    err = {"101", "Invalid API key"};
  } else if (ValueOf(params, "sig") != Sign(params)) {
    err = {"104", "Incorrect signature"};
  } else {
    std::lock_guard lock(mutex_);
    err = Dispatch(method, params, reply);
  }
  if (err) {
    server_.Log("facebook " + where + " fail " + err.code + " " + err.msg);
    return ReplyErr(res, err, params);
  }
  server_.Log("facebook " + where + " ok");
  res.status = 200;
  res.set_content(reply, "text/xml; charset=utf-8");
}

FacebookSide::Err FacebookSide::Dispatch(const std::string& method, const Pairs& params, std::string& reply) {
  auto ok = [&](const std::string& root, const std::string& inner, bool list = false) {
    reply = ReplyXml(root, inner, list);
    return Err{};
  };

  if (method == "auth.createToken") {
    std::string token;
    do {
      token = RandomHex(32);
    } while (tokens_.count(token));
    Token& t = tokens_[token];
    if (approveAll_) {
      t.approved = true;
      t.user = kDefaultUser;
      EnsureUser(t.user);
    }
    return ok("auth_createToken_response", token);
  }

  if (method == "facebook.auth.getSession") {
    auto it = tokens_.find(ValueOf(params, "auth_token"));
    if (it == tokens_.end()) return {"100", "Invalid parameter: unknown auth_token"};
    Token& t = it->second;
    if (t.refused) return {"100", "Invalid parameter: the user did not allow the application"};
    if (!t.approved) return {"100", "Invalid parameter: auth_token has not been approved"};
    if (t.session.empty() || !sessions_.count(t.session)) t.session = NewSession(t.user);
    const User& u = EnsureUser(t.user);
    return ok("auth_getSession_response",
              Element("session_key", t.session) + Element("uid", u.uid) + Element("expires", "0"));
  }

  const User* owner = nullptr;
  const std::string uid = ValueOf(params, method == "facebook.users.getInfo" ? "uids" : "uid");
  if (Err e = CheckSession(ValueOf(params, "session_key"), uid, &owner)) return e;

  if (method == "facebook.users.getInfo") {
    std::string user = "<user>" + Element("uid", owner->uid);
    for (const std::string& field : SplitFields(ValueOf(params, "fields"))) {
      if (field == "name") user += Element("name", owner->fullname);
      if (field == "email") user += Element("email", owner->email);
      if (field == "email_hashes")
        user += "<email_hashes list=\"true\">" + Element("email_hashes_elt", "1234_" + MD5Hex(owner->email)) +
                "</email_hashes>";
    }
    return ok("users_getInfo_response", user + "</user>", true);
  }

  if (method == "auth.promoteSession") {
    const Session& s = sessions_[ValueOf(params, "session_key")];
    if (s.state == SessionState::Unpromotable) return ok("auth_promoteSession_response", "");
    return ok("auth_promoteSession_response", RandomHex(32));
  }

  if (method == "Photos.getAlbums") {
    const std::string pages =
        server_.BaseUrl(Server::Listener::Main) + "/sandbox/facebook/" + PercentEncode(owner->login) + "/";
    std::string inner;
    for (const auto& a : albums_) {
      if (a.owner != owner->login) continue;
      inner += "<album>" + Element("aid", a.aid) + Element("cover_pid", "0") + Element("owner", owner->uid) +
               Element("name", a.name) + Element("created", std::to_string(a.created)) +
               Element("modified", std::to_string(a.created)) + "<description/><location/>" +
               Element("link", pages + a.aid + "/") + Element("size", std::to_string(a.size)) +
               Element("visible", "everyone") + "</album>";
    }
    return ok("photos_getAlbums_response", inner, true);
  }
  return {"3", "Unknown method"};
}

// ---------------------------------------------------------------------------------------------
// Photo upload

FacebookSide::Err FacebookSide::CheckUploadFields(const Pairs& fields, std::string& user, std::string& aid) {
  if (ValueOf(fields, "method") != "Photos.upload")
    return {"100", "Invalid parameter: a multipart call must be Photos.upload"};
  if (ValueOf(fields, "v") != "1.0") return {"100", "Invalid parameter: v must be 1.0"};
  if (ValueOf(fields, "call_id") != ValueOf(fields, "uid"))
    return {"100", "Invalid parameter: call_id must be the user id, as uid"};
  if (ValueOf(fields, "api_key") != apiKey_) return {"101", "Invalid API key"};
  if (ValueOf(fields, "sig") != Sign(fields)) return {"104", "Incorrect signature"};
  std::lock_guard lock(mutex_);
  const User* owner = nullptr;
  if (Err e = CheckSession(ValueOf(fields, "session_key"), ValueOf(fields, "uid"), &owner)) return e;
  user = owner->login;
  if (const std::string* wanted = FindValue(fields, "aid")) {
    const Album* a = FindAlbum(*wanted);
    if (!a || a->owner != user) return {"120", "Invalid album id"};
    aid = a->aid;
  } else {
    aid = DefaultAlbum(user);
  }
  return {};
}

void FacebookSide::HandleUpload(const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& reader, const std::string& contentType) {
  auto drain = [&] { DrainBody(reader); };
  const char* op = "Photos.upload";

  const auto rule = server_.failures().Take(kService, op);
  const bool loseAnswer = rule && rule->mode == FailMode::Lost;
  if (rule && !loseAnswer) {
    server_.Log(std::string("facebook upload injected ") + FailModeName(rule->mode) +
                (rule->style.empty() ? "" : " " + rule->style));
    if (rule->mode == FailMode::Reset) return ResetUpload(server_, req, res, reader);
    drain();
    if (server_.ApplyTransportFailure(*rule, req, res)) return;
    if (rule->style == "nosrc") {
      // Accepted as far as the reply says, but without the picture's address.
      ReplyOk(res, "photos_upload_response", Element("pid", "0"));
      return;
    }
    ReplyErr(res,
             Err{rule->code.empty() ? "2" : rule->code,
                 rule->msg.empty() && rule->code.empty() ? "Service temporarily unavailable" : rule->msg,
                 rule->style != "nomsg"},
             {});
    return;
  }

  // The upload's own request settings.
  std::string headerFault;
  if (req.get_header_value("MIME-Version") != "1.0")
    headerFault = "the upload sends the header 'MIME-Version: 1.0'";
  else if (!EqualsNoCase(req.get_header_value("Connection"), "close"))
    headerFault = "the upload sends 'Connection: Close', found '" + req.get_header_value("Connection") + "'";
  else if (req.has_header("User-Agent"))
    headerFault = "the upload sends no User-Agent header, found '" + req.get_header_value("User-Agent") + "'";
  else if (req.has_header("Accept"))
    headerFault = "the upload sends no Accept header, found '" + req.get_header_value("Accept") + "'";
  const std::string prefix = "multipart/form-data; boundary=";
  const std::string boundary =
      contentType.rfind(prefix, 0) == 0 ? contentType.substr(prefix.size()) : std::string();
  if (headerFault.empty() && !IsStampBoundary(boundary))
    headerFault = "Content-Type must be '" + prefix +
                  "' and 27 hyphens with the stamp mmddyyhhnnsszzz, found '" + contentType + "'";
  if (!headerFault.empty()) {
    drain();
    return ReplyViolation(res, "upload", headerFault, {});
  }

  UploadCheck check(*this, boundary);
  if (!ReceiveBody(
          server_, reader, res, [&](const char* data, size_t n) { check.Feed(data, n); }, "facebook upload"))
    return;  // the check's destructor removes the partial file
  if (const std::string fault = check.Finish(); !fault.empty())
    return ReplyViolation(res, "upload", fault, check.fields());

  Err err = check.err();
  if (!err && check.writeFailed()) err = {"1", "An unknown error occurred"};
  if (!err && !check.looksLikeJpeg()) err = {"324", "Missing or invalid image file"};
  if (err) {
    server_.Log("facebook upload fail " + err.code + " " + err.msg);
    return ReplyErr(res, err, check.fields());
  }

  StoredFile file;
  file.name = check.filename();
  file.title = ValueOf(check.fields(), "caption");
  file.fields = {{"caption", file.title}};
  file.size = check.size();
  std::string incoming = check.TakeIncoming();
  std::string why, uid;
  {
    std::lock_guard lock(mutex_);
    file.id = std::to_string(900000000000000001ULL + nextPhoto_++);
    if (!check.writeFailed() &&
        server_.storage().AddFile(kService, check.user(), check.aid(), file, incoming, why)) {
      incoming.clear();
      if (Album* a = FindAlbum(check.aid())) ++a->size;
      uid = EnsureUser(check.user()).uid;
      last_ =
          LastUpload{file.id, check.aid(), check.user(), file.title, file.name, file.storedName, file.size};
    }
  }
  if (!incoming.empty()) {
    std::remove(incoming.c_str());
    server_.Log("facebook upload: " + (why.empty() ? std::string("write failed") : why), true);
    return ReplyErr(res, Err{"1", "An unknown error occurred"}, check.fields());
  }
  server_.Log("facebook upload ok " + file.id + " into " + check.aid() + ", " + std::to_string(file.size) +
              " bytes as " + file.storedName);
  if (loseAnswer) {
    server_.Log("facebook upload " + file.id + ": answer lost (injected)");
    return server_.LoseAnswer(req, res);
  }
  const std::string album = server_.BaseUrl(Server::Listener::Main) + "/sandbox/facebook/" +
                            PercentEncode(check.user()) + "/" + check.aid() + "/";
  const std::string src = album + PercentEncode(file.storedName);
  ReplyOk(res, "photos_upload_response",
          Element("pid", file.id) + Element("aid", check.aid()) + Element("owner", uid) +
              Element("src", src) + Element("src_big", src) + Element("src_small", src) +
              Element("link", album) + Element("caption", file.title) +
              Element("created", std::to_string(Now())));
}

// ---------------------------------------------------------------------------------------------
// Login page (the browser's side)

void FacebookSide::HandleLoginPage(const httplib::Request& req, httplib::Response& res) {
  const Pairs params = ParseQuery(QueryOf(req.target));
  auto refuse = [&](const std::string& why) {
    server_.Log("facebook login page refused: " + why, true);
    RefuseSignInPage(res, "Login refused", why);
  };
  const std::vector<std::string> expected = {"return_session", "api_key", "auth_token"};
  if (NamesOf(params) != expected)
    return refuse(
        "the address must carry return_session, api_key and auth_token in this order, "
        "found: " +
        Join(NamesOf(params), ", "));
  if (params[0].second != "0") return refuse("return_session must be 0");
  if (params[1].second != apiKey_) return refuse("Invalid API key");
  const std::string& token = params[2].second;

  std::lock_guard lock(mutex_);
  auto it = tokens_.find(token);
  if (it == tokens_.end()) return refuse("unknown auth_token");
  const Token& t = it->second;
  server_.Log("facebook login page shown for token " + token);
  std::string body;
  if (t.approved) {
    body = "<p>You have already allowed this application as <b>" + EscapeHtml(t.user) +
           "</b>. Return to the application.</p>\n";
  } else {
    body = "<p>The application with key <code>" + EscapeHtml(apiKey_) +
           "</code> asks to upload photos on your behalf.</p>\n"
           "<form method=\"post\" action=\"/login.php\">\n"
           "<input type=\"hidden\" name=\"auth_token\" value=\"" +
           EscapeHtml(token) + "\">\n<label>User <input type=\"text\" name=\"user\" value=\"" + kDefaultUser +
           "\"></label>\n<button type=\"submit\" name=\"approve\" value=\"1\">Allow</button>\n"
           "<button type=\"submit\" name=\"refuse\" value=\"1\">Don't allow</button>\n</form>\n";
  }
  SendSignInPage(res, "Skylift sandbox: Facebook login", body);
}

void FacebookSide::HandleLoginAnswer(const httplib::Request& req, httplib::Response& res) {
  const Pairs fields = ParseQuery(req.body);
  const std::string token = ValueOf(fields, "auth_token");
  Pairs control;
  if (FindValue(fields, "refuse")) {
    control.emplace_back("refuse", token);
  } else {
    control.emplace_back("approve", token);
    for (const char* name : {"user", "fullname"})
      if (const std::string* v = FindValue(fields, name)) control.emplace_back(name, *v);
  }
  AnswerSignInForm(*this, res, control, token.empty() ? "no auth_token given" : "", "Login refused",
                   "Skylift sandbox: done");
}

// ---------------------------------------------------------------------------------------------
// Control fields of this side

bool FacebookSide::Control(const Pairs& fields, std::string& json, std::string& error) {
  const std::string user = UserField(fields, kDefaultUser);
  const std::string fullname = ValueOf(fields, "fullname");
  auto checkUser = [&] { return CheckUserName(user, error); };

  bool handled = TakeApproveAll(fields, approveAll_, json);

  if (const std::string* token = FindValue(fields, "approve")) {
    if (!checkUser()) return true;
    std::lock_guard lock(mutex_);
    auto it = tokens_.find(*token);
    if (it == tokens_.end()) {
      error = "unknown auth_token";
      return true;
    }
    const User& u = EnsureUser(user, fullname);
    it->second.approved = true;
    it->second.refused = false;
    it->second.user = user;
    it->second.session.clear();
    server_.Log("facebook token approved for " + user);
    json = OkJson({{"auth_token", *token}, {"user", user}, {"uid", u.uid}});
    return true;
  }

  if (const std::string* token = FindValue(fields, "refuse")) {
    std::lock_guard lock(mutex_);
    auto it = tokens_.find(*token);
    if (it == tokens_.end()) {
      error = "unknown auth_token";
      return true;
    }
    it->second.approved = false;
    it->second.refused = true;
    server_.Log("facebook token refused");
    json = OkJson({{"auth_token", *token}});
    return true;
  }

  if (FindValue(fields, "grant")) {
    if (!checkUser()) return true;
    std::lock_guard lock(mutex_);
    const User& u = EnsureUser(user, fullname);
    const std::string key = NewSession(user);
    json = OkJson({{"session_key", key}, {"uid", u.uid}, {"user", user}});
    return true;
  }

  if (const std::string* key = FindValue(fields, "session")) {
    const std::string state = ValueOf(fields, "state");
    SessionState s;
    if (state == "valid")
      s = SessionState::Valid;
    else if (state == "expired")
      s = SessionState::Expired;
    else if (state == "unpromotable")
      s = SessionState::Unpromotable;
    else {
      error = "state must be valid, expired or unpromotable";
      return true;
    }
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(*key);
    if (it == sessions_.end()) {
      error = "unknown session";
      return true;
    }
    it->second.state = s;
    json = OkJson({{"session", *key}, {"state", state}});
    return true;
  }

  if (const std::string* name = FindValue(fields, "album")) {
    if (!checkUser()) return true;
    std::lock_guard lock(mutex_);
    const User& u = EnsureUser(user, fullname);
    const std::string aid = NewAlbum(user, *name);
    json = OkJson({{"aid", aid}, {"uid", u.uid}, {"user", user}});
    return true;
  }

  if (FindValue(fields, "last_upload")) {
    std::lock_guard lock(mutex_);
    if (last_.pid.empty()) {
      error = "nothing was uploaded yet";
      return true;
    }
    json = OkJson({{"pid", last_.pid},
                   {"aid", last_.aid},
                   {"user", last_.user},
                   {"caption", last_.caption},
                   {"filename", last_.filename},
                   {"stored", last_.stored},
                   {"size", std::to_string(last_.size)}});
    return true;
  }
  return handled;
}

}  // namespace skylift::sandbox
