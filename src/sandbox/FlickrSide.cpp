#include "FlickrSide.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>

#include "Multipart.h"
#include "OAuthCheck.h"
#include "Server.h"
#include "SidePlumbing.h"
#include "text/Digest.h"
#include "text/StrUtil.h"

namespace skylift::sandbox {
namespace {

constexpr const char* kService = "flickr";
constexpr const char* kXmlHead = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";
constexpr size_t kMaxFieldBytes = 64 * 1024;

// The nine text fields of an upload, in the order they must arrive; the photo follows them.
const std::vector<std::string> kUploadFields = {"api_sig", "api_key",  "auth_token", "title",   "description",
                                                "tags",    "isfriend", "ispublic",   "isfamily"};

// What a REST method takes. The address starts with method and api_key, then for a signed call
// api_sig, the caller's auth_token and (getToken only) frob, then the method's own parameters
// in the order the client lists them.
struct MethodRule {
  const char* name;
  bool mustSign;
  std::vector<std::string> own;
};

const std::vector<MethodRule> kMethods = {
    {"flickr.auth.getFrob", true, {}},
    {"flickr.auth.getToken", true, {"frob"}},
    {"flickr.auth.checkToken", true, {"auth_token"}},
    {"flickr.photosets.getList", false, {"user_id"}},
    {"flickr.photosets.getInfo", false, {"photoset_id"}},
    {"flickr.photosets.addPhoto", true, {"photo_id", "photoset_id"}},
    {"flickr.photos.search", true, {"user_id", "min_upload_date", "sort", "extras", "per_page"}},
    {"flickr.auth.oauth.getAccessToken", true, {}},
};

// Methods that take an OAuth-signed call, and the parameters each takes besides the protocol's.
const std::vector<MethodRule> kOAuthMethods = {
    {"flickr.test.login", true, {}},
    {"flickr.photosets.getList", true, {"user_id"}},
    {"flickr.photosets.getInfo", true, {"photoset_id"}},
    {"flickr.photosets.addPhoto", true, {"photo_id", "photoset_id"}},
    {"flickr.photos.search", true, {"user_id", "min_upload_date", "sort", "extras", "per_page"}},
};

// Optional fields of an OAuth upload besides the protocol's.
const std::set<std::string> kOAuthUploadFields = {"title",        "description", "tags",
                                                  "is_public",    "is_friend",   "is_family",
                                                  "safety_level", "hidden",      "content_type"};

const MethodRule* FindMethod(const std::string& name) {
  for (const auto& m : kMethods)
    if (name == m.name) return &m;
  return nullptr;
}

std::vector<std::string> ExpectedOrder(const MethodRule& m) {
  std::vector<std::string> order = {"method", "api_key", "api_sig", "auth_token"};
  for (const auto& p : m.own)
    if (std::find(order.begin(), order.end(), p) == order.end()) order.push_back(p);
  return order;
}

// Empty when the names come in the expected order, each at most once; otherwise the fault.
std::string CheckOrder(const Pairs& pairs, const std::vector<std::string>& expected) {
  std::set<std::string> seen;
  size_t last = 0;
  std::string lastName;
  for (const auto& p : pairs) {
    if (!seen.insert(p.first).second) return "parameter \"" + p.first + "\" appears twice";
    const auto it = std::find(expected.begin(), expected.end(), p.first);
    if (it == expected.end()) return "unexpected parameter \"" + p.first + "\"";
    const auto idx = static_cast<size_t>(it - expected.begin());
    if (!lastName.empty() && idx < last)
      return "parameter \"" + p.first + "\" comes after \"" + lastName +
             "\"; expected order: " + Join(expected, ", ");
    last = idx;
    lastName = p.first;
  }
  return {};
}

std::string Disposition(const std::string& name) {
  return "Content-Disposition: form-data; name=\"" + name + "\"";
}

// 27 hyphens and the stamp mmddyyhhnnsszzz of the moment the body was made.
bool IsUploadBoundary(const std::string& b, std::string& why) {
  if (b.size() != 42 || b.compare(0, 27, std::string(27, '-')) != 0) {
    why = "boundary must be 27 hyphens and 15 digits";
    return false;
  }
  for (size_t i = 27; i < 42; ++i) {
    if (b[i] < '0' || b[i] > '9') {
      why = "boundary must be 27 hyphens and 15 digits";
      return false;
    }
  }
  auto num = [&](size_t at) { return (b[at] - '0') * 10 + (b[at + 1] - '0'); };
  const int month = num(27), day = num(29), hour = num(33), minute = num(35), second = num(37);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
    why = "boundary's time stamp mmddyyhhnnsszzz is not a date and time";
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Upload body check: nine fields in order, then the photo; the photo streams to disk.

class FlickrSide::UploadCheck {
 public:
  UploadCheck(FlickrSide& side, const std::string& boundary, std::string uri)
      : side_(side),
        uri_(std::move(uri)),
        reader_(boundary,
                MultipartReader::Callbacks{
                    [this](const std::vector<std::string>& h, std::string& e) { return PartBegin(h, e); },
                    [this](std::string_view b, std::string& e) { return PartData(b, e); }, nullptr}) {}

  bool Feed(const char* data, size_t n) { return reader_.Feed(std::string_view(data, n)); }

  // The layout fault of the whole body, empty when it is as the protocol lays it out.
  std::string Finish() {
    if (!reader_.Finish()) return reader_.error();
    if (!reader_.preamble().empty())
      return "the body must start with \"--\" and the boundary (the first part is a field), "
             "found " +
             std::to_string(reader_.preamble().size()) + " bytes before it";
    if (oauth_ && !photoSeen_) return "body has no part \"photo\" after its fields";
    if (!oauth_ && reader_.partCount() != kUploadFields.size() + 1)
      return "body has " + std::to_string(reader_.partCount()) +
             " parts; expected the nine fields and the photo";
    if (reader_.epilogue() != "\r\n")
      return "the closing boundary must be followed by exactly CR LF, found " +
             std::to_string(reader_.epilogue().size()) + " bytes";
    file_.Flush();
    return {};
  }

  const Err& err() const { return err_; }
  bool writeFailed() const { return file_.failed(); }
  uint64_t size() const { return file_.size(); }
  const std::string& filename() const { return filename_; }
  const std::string& field(size_t i) const { return values_[i]; }
  std::string title() const {
    if (!oauth_) return values_[3];
    const std::string* t = FindValue(pairs_, "title");
    return t ? *t : std::string();
  }
  const std::string& user() const { return user_; }

  // Closes the received file and hands its path over; the caller moves it away.
  std::string TakeIncoming() { return file_.Take(); }

 private:
  bool PartBegin(const std::vector<std::string>& headers, std::string& error) {
    const size_t idx = part_++;
    // The frob road opens with api_sig; anything else is read as an OAuth upload.
    if (idx == 0) oauth_ = !(headers.size() == 1 && headers[0] == Disposition(kUploadFields[0]));
    if (oauth_) return OAuthPartBegin(headers, error);
    if (idx < kUploadFields.size()) {
      if (headers.size() != 1 || headers[0] != Disposition(kUploadFields[idx])) {
        error = "part " + std::to_string(idx + 1) + " must be the field \"" + kUploadFields[idx] +
                "\" with the one header line '" + Disposition(kUploadFields[idx]) + "', found '" +
                Join(headers, "' '") + "'";
        return false;
      }
      return true;
    }
    if (idx > kUploadFields.size()) {
      error = "unexpected part after the photo";
      return false;
    }
    const std::string prefix = Disposition("photo") + "; filename=\"";
    const bool photoHeaders = headers.size() == 2 && headers[0].size() > prefix.size() &&
                              headers[0].rfind(prefix, 0) == 0 && headers[0].back() == '"' &&
                              headers[1] == "Content-Type: ";
    if (!photoHeaders) {
      error = "part 10 must be the photo with the header lines '" + prefix +
              "<file name>\"' and 'Content-Type: ' (empty), found '" + Join(headers, "' '") + "'";
      return false;
    }
    filename_ = headers[0].substr(prefix.size(), headers[0].size() - prefix.size() - 1);
    err_ = side_.CheckUploadFields(values_, user_);
    if (err_) return true;  // read on, answer once the body is in
    OpenIncoming();
    return true;
  }

  // Fields in any order, each once, then the photo; what the fields say is checked when the
  // photo begins.
  bool OAuthPartBegin(const std::vector<std::string>& headers, std::string& error) {
    if (photoSeen_) {
      error = "unexpected part after the photo";
      return false;
    }
    const std::string fieldPrefix = "Content-Disposition: form-data; name=\"";
    const std::string photoPrefix = Disposition("photo") + "; filename=\"";
    if (headers.size() == 2 && headers[0].rfind(photoPrefix, 0) == 0 &&
        headers[0].size() > photoPrefix.size() && headers[0].back() == '"' &&
        headers[1] == "Content-Type: ") {
      photoSeen_ = true;
      filename_ = headers[0].substr(photoPrefix.size(), headers[0].size() - photoPrefix.size() - 1);
      err_ = side_.CheckOAuthUploadFields(pairs_, uri_, user_);
      if (!err_) OpenIncoming();
      return true;
    }
    if (headers.size() != 1 || headers[0].rfind(fieldPrefix, 0) != 0 ||
        headers[0].size() <= fieldPrefix.size() || headers[0].back() != '"' ||
        headers[0].find("filename") != std::string::npos) {
      error = "part " + std::to_string(part_) + " must be a field with the one header line '" + fieldPrefix +
              "<name>\"' or the photo, found '" + Join(headers, "' '") + "'";
      return false;
    }
    pairs_.emplace_back(headers[0].substr(fieldPrefix.size(), headers[0].size() - fieldPrefix.size() - 1),
                        "");
    return true;
  }

  void OpenIncoming() {
    std::string why, path;
    Storage& storage = side_.server_.storage();
    if (storage.SetAlbum(kService, user_, kDefaultAlbum, "Not in a set", why))
      path = storage.IncomingPath(kService, user_, kDefaultAlbum, why);
    file_.Open(side_.server_, path, why, "flickr upload");
  }

  bool PartData(std::string_view bytes, std::string& error) {
    const size_t idx = part_ - 1;
    if (oauth_ && !photoSeen_) {
      if (pairs_.back().second.size() + bytes.size() > kMaxFieldBytes) {
        error = "field \"" + pairs_.back().first + "\" is too long";
        return false;
      }
      pairs_.back().second.append(bytes);
      return true;
    }
    if (!oauth_ && idx < kUploadFields.size()) {
      if (values_[idx].size() + bytes.size() > kMaxFieldBytes) {
        error = "field \"" + kUploadFields[idx] + "\" is too long";
        return false;
      }
      values_[idx].append(bytes);
      return true;
    }
    file_.Write(bytes);
    return true;
  }

  FlickrSide& side_;
  std::string uri_;  // the upload address as the signature covers it
  MultipartReader reader_;
  size_t part_ = 0;
  bool oauth_ = false;
  bool photoSeen_ = false;
  Pairs pairs_;  // OAuth upload: the fields before the photo
  std::vector<std::string> values_ = std::vector<std::string>(kUploadFields.size());
  std::string filename_;
  std::string user_;
  Err err_;
  IncomingFile file_;
};

// ---------------------------------------------------------------------------------------------

FlickrSide::FlickrSide(Server& server, std::string apiKey, std::string secret, bool approveAll)
    : server_(server), apiKey_(std::move(apiKey)), secret_(std::move(secret)), approveAll_(approveAll) {}

void FlickrSide::Mount(httplib::Server& main, httplib::Server& upload) {
  // One handler of this side as the server's callback.
  auto route = [this](void (FlickrSide::*handler)(const httplib::Request&, httplib::Response&)) {
    return
        [this, handler](const httplib::Request& req, httplib::Response& res) { (this->*handler)(req, res); };
  };
  main.Post("/services/rest/", route(&FlickrSide::HandleRest));
  main.Get("/services/rest/", route(&FlickrSide::HandleRest));
  main.Get("/services/auth/", route(&FlickrSide::HandleAuthPage));
  main.Post("/services/auth/", route(&FlickrSide::HandleAuthApprove));
  main.Get("/services/oauth/request_token", route(&FlickrSide::HandleRequestToken));
  main.Post("/services/oauth/request_token", route(&FlickrSide::HandleRequestToken));
  main.Get("/services/oauth/access_token", route(&FlickrSide::HandleAccessToken));
  main.Post("/services/oauth/access_token", route(&FlickrSide::HandleAccessToken));
  main.Get("/services/oauth/authorize", route(&FlickrSide::HandleOAuthAuthorize));
  main.Post("/services/oauth/authorize", route(&FlickrSide::HandleOAuthApprove));
  upload.Post("/services/upload/",
              [this](const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& reader) { HandleUpload(req, res, reader); });
}

std::vector<std::pair<std::string, std::string>> FlickrSide::StartLineFields() const {
  return {{"flickr", server_.BaseUrl(Server::Listener::Main)},
          {"flickr_upload", server_.BaseUrl(Server::Listener::Upload)}};
}

void FlickrSide::Reset() {
  std::lock_guard lock(mutex_);
  users_.clear();
  frobs_.clear();
  tokens_.clear();
  requestTokens_.clear();
  nonces_.clear();
  photosets_.clear();
  photos_.clear();
}

// ---------------------------------------------------------------------------------------------
// Signatures, users, tokens

std::string FlickrSide::Sign(const Pairs& pairs) const {
  // Each entry is the name directly followed by its value; entries sorted by name.
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& p : pairs)
    if (p.first != "api_sig") entries.push_back(p);
  std::sort(entries.begin(), entries.end());
  std::string text = secret_;
  for (const auto& e : entries) text += e.first + e.second;
  return MD5Hex(text);
}

bool FlickrSide::PermsAtLeast(const std::string& have, const std::string& need) {
  auto rank = [](const std::string& p) {
    if (p == "read") return 1;
    if (p == "write") return 2;
    if (p == "delete") return 3;
    return 0;
  };
  return rank(have) >= rank(need) && rank(need) > 0;
}

FlickrSide::User& FlickrSide::EnsureUser(const std::string& name, bool seed) {
  auto it = users_.find(name);
  if (it != users_.end()) return it->second;
  User u;
  u.name = name;
  u.nsid = std::to_string(10000001 + nextNsid_++) + "@N01";
  u.fullname = name == kDefaultUser ? "Sandbox User" : name;
  User& user = users_.emplace(name, u).first->second;
  if (!seed) return user;
  // Every new user owns two photosets; the second one's title is left out of getList, so a
  // client has to ask getInfo for it.
  NewPhotoset(name, "Holidays", "Seeded photoset", true);
  NewPhotoset(name, "Family", "Seeded photoset without a title in the list", false);
  return user;
}

std::string FlickrSide::NewPhotoset(const std::string& user, const std::string& title,
                                    const std::string& description, bool titleInList) {
  Photoset set;
  set.id = std::to_string(72157600000000001ULL + nextPhotoset_++);
  set.owner = user;
  set.title = title;
  set.description = description;
  set.titleInList = titleInList;
  std::string why;
  if (!server_.storage().SetAlbum(kService, user, set.id, title, why))
    server_.Log("flickr photoset " + set.id + ": " + why, true);
  photosets_.push_back(set);
  return set.id;
}

std::string FlickrSide::NewToken(const std::string& user, const std::string& perms) {
  std::string token;
  do {
    token = "72157" + RandomDigits(12) + "-" + RandomHex(16);
  } while (tokens_.count(token));
  tokens_[token] = Token{user, perms, {}, false};
  return token;
}

std::string FlickrSide::AuthXml(const std::string& token, const Token& t) {
  const User& u = EnsureUser(t.user);
  return "<auth>\n\t<token>" + EscapeXml(token) + "</token>\n\t<perms>" + EscapeXml(t.perms) +
         "</perms>\n\t<user nsid=\"" + EscapeXml(u.nsid) + "\" username=\"" + EscapeXml(u.name) +
         "\" fullname=\"" + EscapeXml(u.fullname) + "\" />\n</auth>\n";
}

FlickrSide::Photoset* FlickrSide::FindPhotoset(const std::string& id) {
  for (auto& s : photosets_)
    if (s.id == id) return &s;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Replies

void FlickrSide::ReplyOk(httplib::Response& res, const std::string& inner) const {
  res.status = 200;
  res.set_content(std::string(kXmlHead) + "<rsp stat=\"ok\">\n" + inner + "</rsp>\n",
                  "text/xml; charset=utf-8");
}

void FlickrSide::ReplyErr(httplib::Response& res, const Err& err) const {
  res.status = 200;
  res.set_content(std::string(kXmlHead) + "<rsp stat=\"fail\">\n\t<err code=\"" + EscapeXml(err.code) +
                      "\" msg=\"" + EscapeXml(err.msg) + "\" />\n</rsp>\n",
                  "text/xml; charset=utf-8");
}

void FlickrSide::ReplyUploadErr(httplib::Response& res, const Err& err, const std::string& style) const {
  if (style == "rsp") return ReplyErr(res, err);
  res.status = 200;
  res.set_content(std::string(kXmlHead) + "<uploader>\n<status>fail</status>\n<error>" + EscapeXml(err.code) +
                      "</error>\n<verbose>" + EscapeXml(err.msg) + "</verbose>\n</uploader>\n",
                  "text/xml; charset=utf-8");
}

void FlickrSide::ReplyViolation(httplib::Response& res, const std::string& where, const std::string& what,
                                bool upload) {
  server_.Log("flickr " + where + " refused: " + what, true);
  const Err err{"400", "Bad request: " + what};
  if (upload)
    ReplyUploadErr(res, err, "uploader");
  else
    ReplyErr(res, err);
}

// ---------------------------------------------------------------------------------------------
// REST endpoint

void FlickrSide::HandleRest(const httplib::Request& req, httplib::Response& res) {
  if (const Pairs all = OAuthRequestParams(req, true);
      FindValue(all, "oauth_consumer_key") || FindValue(all, "oauth_signature"))
    return HandleOAuthRest(req, res, all);
  // The token exchange is the one call of this road that sends its fields as a form body, so
  // that the old token and its signature stay out of addresses that proxies and servers log.
  static const std::string kExchange = "flickr.auth.oauth.getAccessToken";
  const Pairs inAddress = ParseQuery(QueryOf(req.target));
  const bool inBody = inAddress.empty() && !req.body.empty();
  const Pairs params = inBody ? ParseQuery(req.body) : inAddress;
  const std::string* methodValue = FindValue(params, "method");
  const std::string method = methodValue ? *methodValue : std::string();

  if (auto rule = server_.failures().Take(kService, method)) {
    server_.Log("flickr rest " + method + " injected " + FailModeName(rule->mode));
    if (!server_.ApplyTransportFailure(*rule, req, res))
      ReplyErr(res,
               Err{rule->code.empty() ? "105" : rule->code,
                   rule->msg.empty() && rule->code.empty() ? "Service currently unavailable" : rule->msg});
    return;
  }

  const std::string where = "rest " + (method.empty() ? std::string("(no method)") : method);
  if (req.method != "POST")
    return ReplyViolation(res, where, "REST calls are POSTed, not sent with " + req.method, false);
  if (method == kExchange && !inBody)
    return ReplyViolation(res, where,
                          kExchange + " carries api_sig and auth_token in the body, not the address", false);
  if (method != kExchange && !req.body.empty())
    return ReplyViolation(res, where, "REST calls carry their parameters in the address and an empty body",
                          false);

  const MethodRule* rule = FindMethod(method);
  if (!rule) {
    const Err err{"112", "Method \"" + method + "\" not found"};
    server_.Log("flickr " + where + " fail " + err.code + " " + err.msg);
    return ReplyErr(res, err);
  }
  if (const std::string fault = CheckOrder(params, ExpectedOrder(*rule)); !fault.empty())
    return ReplyViolation(res, where, fault, false);
  if (params.front().first != "method" || params.size() < 2 || params[1].first != "api_key")
    return ReplyViolation(res, where, "the address must start with method and api_key", false);

  Err err;
  std::string body;
  const std::string* sig = FindValue(params, "api_sig");
  const std::string* authToken = FindValue(params, "auth_token");
  // checkToken carries the token to check, not the caller's.
  const bool callerToken = authToken && method != "flickr.auth.checkToken";
  if (*FindValue(params, "api_key") != apiKey_) {
    err = {"100", "Invalid API Key (Key not found)"};
  } else if (sig ? *sig != Sign(params) : (rule->mustSign || callerToken)) {
    err = {"96", "Invalid signature"};
  } else {
    std::lock_guard lock(mutex_);
    const Token* caller = nullptr;
    if (callerToken) {
      auto it = tokens_.find(*authToken);
      if (it == tokens_.end() || it->second.oauth)
        err = {"98", "Invalid auth token"};
      else
        caller = &it->second;
    }
    if (!err) err = Dispatch(method, params, caller, body);
  }
  if (err) {
    server_.Log("flickr " + where + " fail " + err.code + " " + err.msg);
    return ReplyErr(res, err);
  }
  server_.Log("flickr " + where + " ok");
  ReplyOk(res, body);
}

FlickrSide::Err FlickrSide::Dispatch(const std::string& method, const Pairs& params, const Token* caller,
                                     std::string& body) {
  auto value = [&](const char* name) {
    const std::string* v = FindValue(params, name);
    return v ? *v : std::string();
  };

  if (method == "flickr.auth.getFrob") {
    std::string frob;
    do {
      frob = RandomDigits(17) + "-" + RandomHex(16) + "-" + RandomDigits(3);
    } while (frobs_.count(frob));
    Frob& f = frobs_[frob];
    if (approveAll_) {
      f.approved = true;
      f.user = kDefaultUser;
      f.perms = "write";
      EnsureUser(f.user);
    }
    body = "<frob>" + frob + "</frob>\n";
    return {};
  }

  if (method == "flickr.auth.getToken") {
    auto it = frobs_.find(value("frob"));
    if (it == frobs_.end() || !it->second.approved) return {"108", "Invalid frob"};
    Frob& f = it->second;
    if (f.token.empty() || !tokens_.count(f.token)) f.token = NewToken(f.user, f.perms);
    body = AuthXml(f.token, tokens_[f.token]);
    return {};
  }

  if (method == "flickr.auth.checkToken") {
    const std::string token = value("auth_token");
    auto it = tokens_.find(token);
    if (it == tokens_.end() || it->second.oauth) return {"98", "Invalid auth token"};
    body = AuthXml(token, it->second);
    return {};
  }

  if (method == "flickr.photosets.getList") {
    const std::string* userId = FindValue(params, "user_id");
    const User* user = nullptr;
    if (userId) {
      for (const auto& [name, u] : users_)
        if (u.nsid == *userId) user = &u;
    } else if (caller) {
      user = &EnsureUser(caller->user);
    }
    if (!user) return {"1", "User not found"};
    body = "<photosets cancreate=\"1\">\n";
    for (const auto& s : photosets_) {
      if (s.owner != user->name) continue;
      body += "\t<photoset id=\"" + s.id + "\" primary=\"" +
              (s.photos.empty() ? std::string("0") : s.photos.front()) +
              "\" secret=\"0123456789\" server=\"1\" farm=\"1\" photos=\"" + std::to_string(s.photos.size()) +
              "\" videos=\"0\">\n";
      if (s.titleInList) body += "\t\t<title>" + EscapeXml(s.title) + "</title>\n";
      body += "\t\t<description>" + EscapeXml(s.description) + "</description>\n\t</photoset>\n";
    }
    body += "</photosets>\n";
    return {};
  }

  if (method == "flickr.photosets.getInfo") {
    const Photoset* s = FindPhotoset(value("photoset_id"));
    if (!s) return {"1", "Photoset not found"};
    const User& owner = EnsureUser(s->owner);
    const std::string url = server_.BaseUrl(Server::Listener::Main) + "/sandbox/flickr/" +
                            PercentEncode(owner.name) + "/" + s->id + "/";
    body = "<photoset id=\"" + s->id + "\" owner=\"" + EscapeXml(owner.nsid) + "\" primary=\"" +
           (s->photos.empty() ? std::string("0") : s->photos.front()) + "\" photos=\"" +
           std::to_string(s->photos.size()) + "\" url=\"" + EscapeXml(url) + "\">\n\t<title>" +
           EscapeXml(s->title) + "</title>\n\t<description>" + EscapeXml(s->description) +
           "</description>\n</photoset>\n";
    return {};
  }

  if (method == "flickr.photosets.addPhoto") {
    if (!caller || !PermsAtLeast(caller->perms, "write")) return {"99", "Insufficient permissions"};
    Photoset* s = FindPhotoset(value("photoset_id"));
    if (!s || s->owner != caller->user) return {"1", "Photoset not found"};
    auto p = photos_.find(value("photo_id"));
    if (p == photos_.end() || p->second.owner != caller->user) return {"2", "Photo not found"};
    Photo& photo = p->second;
    if (std::find(photo.sets.begin(), photo.sets.end(), s->id) != photo.sets.end())
      return {"3", "Photo already in set"};
    const bool move = photo.folder == kDefaultAlbum;
    std::string why;
    if (!server_.storage().PlaceFile(kService, photo.owner, photo.id, photo.folder, s->id, move, why)) {
      server_.Log("flickr addPhoto: " + why, true);
      return {"105", "Service currently unavailable"};
    }
    if (move) photo.folder = s->id;
    photo.sets.push_back(s->id);
    s->photos.push_back(photo.id);
    body.clear();
    return {};
  }
  if (method == "flickr.photos.search") {
    // The caller's own photos by upload date, newest first: what a client needs to find an
    // upload whose answer it never got.
    if (!caller || !PermsAtLeast(caller->perms, "read")) return {"99", "Insufficient permissions"};
    const User& u = EnsureUser(caller->user);
    const std::string who = value("user_id");
    if (!who.empty() && who != "me" && who != u.nsid) return {"2", "Unknown user"};
    long long since = 0;
    if (!value("min_upload_date").empty() && !TryStrToInt(value("min_upload_date"), since))
      return {"3", "Bad min_upload_date"};
    long long perPage = 100;
    if (!value("per_page").empty() && (!TryStrToInt(value("per_page"), perPage) || perPage < 1))
      perPage = 100;
    perPage = std::min<long long>(perPage, 500);
    std::vector<const Photo*> found;
    for (const auto& [id, p] : photos_)
      if (p.owner == u.name && p.uploadedAt >= since) found.push_back(&p);
    std::sort(found.begin(), found.end(), [](const Photo* a, const Photo* b) {
      return a->uploadedAt != b->uploadedAt ? a->uploadedAt > b->uploadedAt : a->id > b->id;
    });
    const size_t total = found.size();
    if (found.size() > static_cast<size_t>(perPage)) found.resize(static_cast<size_t>(perPage));
    body = "<photos page=\"1\" pages=\"1\" perpage=\"" + std::to_string(perPage) + "\" total=\"" +
           std::to_string(total) + "\">\n";
    for (const Photo* p : found)
      body += "\t<photo id=\"" + p->id + "\" owner=\"" + EscapeXml(u.nsid) +
              "\" secret=\"0123456789\" server=\"1\" farm=\"1\" title=\"" + EscapeXml(p->title) +
              "\" ispublic=\"1\" isfriend=\"0\" isfamily=\"0\" dateupload=\"" +
              std::to_string(p->uploadedAt) + "\" />\n";
    body += "</photos>\n";
    return {};
  }

  if (method == "flickr.test.login") {
    if (!caller) return {"99", "Insufficient permissions"};
    const User& u = EnsureUser(caller->user);
    body = "<user id=\"" + EscapeXml(u.nsid) + "\" path_alias=\"\">\n\t<username>" + EscapeXml(u.name) +
           "</username>\n</user>\n";
    return {};
  }

  if (method == "flickr.auth.oauth.getAccessToken") {
    // The frob road's token gives way to an OAuth token of the same user and permission.
    const std::string old = value("auth_token");
    if (!caller) return {"98", "Invalid auth token"};
    const Token was = *caller;
    tokens_.erase(old);
    const std::string token = NewToken(was.user, was.perms);
    Token& t = tokens_[token];
    t.oauth = true;
    t.secret = RandomHex(16);
    body = "<auth>\n\t<access_token oauth_token=\"" + EscapeXml(token) + "\" oauth_token_secret=\"" +
           EscapeXml(t.secret) + "\" />\n</auth>\n";
    return {};
  }
  return {"112", "Method \"" + method + "\" not found"};
}

// ---------------------------------------------------------------------------------------------
// Authorisation page (the browser's side of the frob flow)

void FlickrSide::HandleAuthPage(const httplib::Request& req, httplib::Response& res) {
  const Pairs params = ParseQuery(QueryOf(req.target));
  auto refuse = [&](const std::string& why) {
    server_.Log("flickr auth page refused: " + why, true);
    RefuseSignInPage(res, "Authorisation refused", why);
  };
  const std::vector<std::string> names = NamesOf(params);
  const std::vector<std::string> expected = {"api_key", "perms", "frob", "api_sig"};
  if (names != expected)
    return refuse("the address must carry api_key, perms, frob and api_sig in this order, found: " +
                  Join(names, ", "));
  const std::string& key = params[0].second;
  const std::string& perms = params[1].second;
  const std::string& frob = params[2].second;
  if (key != apiKey_) return refuse("Invalid API Key (Key not found)");
  if (params[3].second != Sign(params)) return refuse("Invalid signature");
  if (perms != "read" && perms != "write" && perms != "delete")
    return refuse("perms must be read, write or delete");

  std::lock_guard lock(mutex_);
  auto it = frobs_.find(frob);
  if (it == frobs_.end()) return refuse("Invalid frob");
  Frob& f = it->second;
  f.requestedPerms = perms;
  server_.Log("flickr auth page shown for frob " + frob);
  std::string body;
  if (f.approved) {
    body = "<p>This request is already approved for <b>" + EscapeHtml(f.user) + "</b> with " +
           EscapeHtml(f.perms) + " permission. Return to the application.</p>\n";
  } else {
    body = "<p>The application with key <code>" + EscapeHtml(key) + "</code> asks for <b>" +
           EscapeHtml(perms) +
           "</b> permission on your photos.</p>\n"
           "<form method=\"post\" action=\"/services/auth/\">\n"
           "<input type=\"hidden\" name=\"frob\" value=\"" +
           EscapeHtml(frob) + "\">\n<input type=\"hidden\" name=\"perms\" value=\"" + EscapeHtml(perms) +
           "\">\n<label>User <input type=\"text\" name=\"user\" value=\"" + kDefaultUser +
           "\"></label>\n<button type=\"submit\" name=\"approve\" value=\"1\">Approve</button>\n"
           "</form>\n";
  }
  SendSignInPage(res, "Skylift sandbox: authorise application", body);
}

void FlickrSide::HandleAuthApprove(const httplib::Request& req, httplib::Response& res) {
  const Pairs fields = ParseQuery(req.body);
  Pairs control;
  for (const char* name : {"frob", "user", "perms"})
    if (const std::string* v = FindValue(fields, name))
      control.emplace_back(std::string(name == std::string("frob") ? "approve" : name), *v);
  AnswerSignInForm(*this, res, control, FindValue(control, "approve") ? "" : "no frob given",
                   "Authorisation refused", "Skylift sandbox: application authorised");
}

// ---------------------------------------------------------------------------------------------
// Control fields of this side

bool FlickrSide::Control(const Pairs& fields, std::string& json, std::string& error) {
  const std::string user = UserField(fields, kDefaultUser);
  const std::string* permsField = FindValue(fields, "perms");
  const std::string* seedField = FindValue(fields, "seed");
  const bool seed = !(seedField && *seedField == "0");
  auto checkUser = [&] { return CheckUserName(user, error); };
  auto validPerms = [](const std::string& p) { return p == "read" || p == "write" || p == "delete"; };

  bool handled = TakeApproveAll(fields, approveAll_, json);

  if (const std::string* frob = FindValue(fields, "approve")) {
    if (!checkUser()) return true;
    std::lock_guard lock(mutex_);
    auto it = frobs_.find(*frob);
    if (it == frobs_.end()) {
      error = "unknown frob";
      return true;
    }
    Frob& f = it->second;
    std::string perms = permsField && !permsField->empty()
                            ? *permsField
                            : (f.requestedPerms.empty() ? "write" : f.requestedPerms);
    if (!validPerms(perms)) {
      error = "perms must be read, write or delete";
      return true;
    }
    EnsureUser(user, seed);
    f.approved = true;
    f.user = user;
    f.perms = perms;
    f.token.clear();
    server_.Log("flickr frob approved for " + user + " (" + perms + ")");
    json = "{\"ok\":true,\"frob\":\"" + EscapeJson(*frob) + "\",\"user\":\"" + EscapeJson(user) +
           "\",\"perms\":\"" + EscapeJson(perms) + "\"}";
    return true;
  }

  if (const std::string* perms = FindValue(fields, "grant")) {
    if (!checkUser()) return true;
    if (!validPerms(*perms)) {
      error = "grant must be read, write or delete";
      return true;
    }
    std::lock_guard lock(mutex_);
    const User& u = EnsureUser(user, seed);
    const std::string token = NewToken(user, *perms);
    json = "{\"ok\":true,\"token\":\"" + EscapeJson(token) + "\",\"user\":\"" + EscapeJson(u.name) +
           "\",\"nsid\":\"" + EscapeJson(u.nsid) + "\",\"perms\":\"" + EscapeJson(*perms) + "\"}";
    return true;
  }

  if (const std::string* revoked = FindValue(fields, "revoke")) {
    // Every token of that user stops working, as when the user removes the application.
    std::lock_guard lock(mutex_);
    size_t count = 0;
    for (auto it = tokens_.begin(); it != tokens_.end();) {
      if (it->second.user == *revoked) {
        it = tokens_.erase(it);
        ++count;
      } else {
        ++it;
      }
    }
    json = "{\"ok\":true,\"revoked\":\"" + std::to_string(count) + "\"}";
    return true;
  }

  if (const std::string* title = FindValue(fields, "photoset")) {
    if (!checkUser()) return true;
    const std::string* untitled = FindValue(fields, "untitled");
    std::lock_guard lock(mutex_);
    const User& u = EnsureUser(user, seed);
    const std::string id = NewPhotoset(user, *title, "", !(untitled && *untitled != "0"));
    json = "{\"ok\":true,\"id\":\"" + id + "\",\"user\":\"" + EscapeJson(u.name) + "\",\"nsid\":\"" +
           EscapeJson(u.nsid) + "\"}";
    return true;
  }
  return handled;
}

// ---------------------------------------------------------------------------------------------
// Upload endpoint

FlickrSide::Err FlickrSide::CheckUploadFields(const std::vector<std::string>& v, std::string& user) {
  // v holds the fields in kUploadFields order; all but api_sig are signed.
  Pairs signedPairs;
  for (size_t i = 1; i < kUploadFields.size(); ++i) signedPairs.emplace_back(kUploadFields[i], v[i]);
  if (v[1] != apiKey_) return {"100", "Invalid API Key"};
  if (v[0] != Sign(signedPairs)) return {"96", "Invalid signature"};
  std::lock_guard lock(mutex_);
  auto it = tokens_.find(v[2]);
  if (it == tokens_.end() || it->second.oauth) return {"98", "Login failed / Invalid auth token"};
  if (!PermsAtLeast(it->second.perms, "write"))
    return {"99", "User not logged in / Insufficient permissions"};
  user = it->second.user;
  EnsureUser(user);
  return {};
}

void FlickrSide::HandleUpload(const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) {
  const std::string contentType = req.get_header_value("Content-Type");
  // The library decodes multipart bodies itself unless the request does not look like one;
  // this side checks the exact bytes, so it takes the body raw. The request object is the
  // library's own mutable one, handed to handlers as const.
  const_cast<httplib::Request&>(req).headers.erase("Content-Type");
  auto drain = [&] { DrainBody(reader); };

  const auto rule = server_.failures().Take(kService, "upload");
  const bool loseAnswer = rule && rule->mode == FailMode::Lost;
  if (rule && !loseAnswer) {
    server_.Log(std::string("flickr upload injected ") + FailModeName(rule->mode));
    if (rule->mode == FailMode::Reset) return ResetUpload(server_, req, res, reader);
    drain();
    if (!server_.ApplyTransportFailure(*rule, req, res))
      ReplyUploadErr(
          res,
          Err{rule->code.empty() ? "105" : rule->code,
              rule->msg.empty() && rule->code.empty() ? "Service currently unavailable" : rule->msg},
          rule->style);
    return;
  }

  const std::string prefix = "multipart/form-data; boundary=";
  if (contentType.rfind(prefix, 0) != 0) {
    drain();
    return ReplyViolation(
        res, "upload", "Content-Type must be '" + prefix + "<boundary>', found '" + contentType + "'", true);
  }
  const std::string boundary = contentType.substr(prefix.size());
  if (std::string why; !IsUploadBoundary(boundary, why)) {
    drain();
    return ReplyViolation(res, "upload", why + ", found '" + boundary + "'", true);
  }

  UploadCheck check(*this, boundary, OAuthRequestUri(req));
  if (!ReceiveBody(
          server_, reader, res, [&](const char* data, size_t n) { check.Feed(data, n); }, "flickr upload"))
    return;  // the check's destructor removes the partial file
  if (const std::string fault = check.Finish(); !fault.empty())
    return ReplyViolation(res, "upload", fault, true);

  Err err = check.err();
  if (!err && check.writeFailed()) err = {"3", "General upload failure"};
  if (!err && check.size() == 0) err = {"4", "Filesize was zero"};
  if (err) {
    server_.Log("flickr upload fail " + err.code + " " + err.msg);
    return ReplyUploadErr(res, err, "uploader");
  }

  StoredFile file;
  file.name = check.filename();
  file.title = check.title();
  file.size = check.size();
  std::string incoming = check.TakeIncoming();
  std::string why;
  {
    std::lock_guard lock(mutex_);
    file.id = std::to_string(3000000001ULL + nextPhoto_++);
    if (!check.writeFailed() &&
        server_.storage().AddFile(kService, check.user(), kDefaultAlbum, file, incoming, why)) {
      photos_[file.id] = Photo{file.id, check.user(), kDefaultAlbum,
                               {},      file.title,   static_cast<int64_t>(std::time(nullptr))};
      incoming.clear();
    }
  }
  if (!incoming.empty()) {
    std::remove(incoming.c_str());
    server_.Log("flickr upload: " + (why.empty() ? std::string("write failed") : why), true);
    return ReplyUploadErr(res, Err{"3", "General upload failure"}, "uploader");
  }
  server_.Log("flickr upload ok " + file.id + " " + std::to_string(file.size) + " bytes as " +
              file.storedName);
  if (loseAnswer) {
    server_.Log("flickr upload " + file.id + ": answer lost (injected)");
    return server_.LoseAnswer(req, res);
  }
  res.set_content(std::string(kXmlHead) + "<uploader>\n<status>ok</status>\n<photoid>" + file.id +
                      "</photoid>\n</uploader>\n",
                  "text/xml; charset=utf-8");
}

// ---------------------------------------------------------------------------------------------
// OAuth 1.0a

namespace {

void ReplyOAuthProblem(httplib::Response& res, const std::string& problem, int status = 401) {
  res.status = status;
  res.set_content("oauth_problem=" + problem, "text/plain; charset=utf-8");
}

// A problem of the protocol fields as the REST and upload endpoints answer it.
std::pair<std::string, std::string> RestError(const std::string& problem) {
  if (problem == "consumer_key_unknown") return {"100", "Invalid API Key (Key not found)"};
  if (problem == "token_rejected") return {"98", "Invalid auth token"};
  return {"96", "Invalid signature"};
}

bool AllDigits(const std::string& s) {
  return !s.empty() && s.size() <= 12 && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string FlickrSide::CheckOAuth(const std::string& httpMethod, const std::string& uri, const Pairs& params,
                                   const std::string& tokenSecret) {
  std::set<std::string> seen;
  for (const auto& p : params)
    if (IsOAuthField(p.first) && !seen.insert(p.first).second) return "parameter_rejected";
  for (const char* required :
       {"oauth_consumer_key", "oauth_signature_method", "oauth_signature", "oauth_timestamp", "oauth_nonce"})
    if (!FindValue(params, required)) return "parameter_absent";
  if (*FindValue(params, "oauth_consumer_key") != apiKey_) return "consumer_key_unknown";
  if (*FindValue(params, "oauth_signature_method") != "HMAC-SHA1") return "signature_method_rejected";
  if (const std::string* v = FindValue(params, "oauth_version"); v && *v != "1.0") return "version_rejected";
  const std::string& stamp = *FindValue(params, "oauth_timestamp");
  if (!AllDigits(stamp)) return "timestamp_refused";
  const long long age = static_cast<long long>(std::time(nullptr)) - std::stoll(stamp);
  if (age > 600 || age < -600) return "timestamp_refused";
  if (*FindValue(params, "oauth_signature") !=
      OAuthExpectedSignature(httpMethod, uri, params, secret_, tokenSecret))
    return "signature_invalid";
  const std::string* token = FindValue(params, "oauth_token");
  const std::string key =
      apiKey_ + "\n" + (token ? *token : "") + "\n" + stamp + "\n" + *FindValue(params, "oauth_nonce");
  if (!nonces_.insert(key).second) return "nonce_used";
  return {};
}

bool FlickrSide::InjectedOAuthFailure(const std::string& step, const httplib::Request& req,
                                      httplib::Response& res) {
  auto rule = server_.failures().Take(kService, "oauth." + step);
  if (!rule) return false;
  server_.Log("flickr " + step + " injected " + FailModeName(rule->mode));
  if (!server_.ApplyTransportFailure(*rule, req, res)) ReplyOAuthProblem(res, "service_unavailable", 503);
  return true;
}

void FlickrSide::HandleRequestToken(const httplib::Request& req, httplib::Response& res) {
  if (InjectedOAuthFailure("request_token", req, res)) return;
  const Pairs params = OAuthRequestParams(req, true);
  const std::string* callback = FindValue(params, "oauth_callback");
  std::lock_guard lock(mutex_);
  std::string problem = CheckOAuth(req.method, OAuthRequestUri(req), params, "");
  if (problem.empty() && FindValue(params, "oauth_token")) problem = "parameter_rejected";
  if (problem.empty() && (!callback || (*callback != "oob" && callback->rfind("http", 0) != 0)))
    problem = "parameter_absent";
  if (!problem.empty()) {
    server_.Log("flickr request_token refused: " + problem, true);
    return ReplyOAuthProblem(res, problem);
  }
  std::string token;
  do {
    token = "72157" + RandomDigits(12) + "-" + RandomHex(16);
  } while (requestTokens_.count(token));
  RequestToken& rt = requestTokens_[token];
  rt.secret = RandomHex(16);
  rt.callback = *callback;
  server_.Log("flickr request_token ok");
  res.set_content("oauth_callback_confirmed=true&oauth_token=" + PercentEncode(token) +
                      "&oauth_token_secret=" + PercentEncode(rt.secret),
                  "text/plain; charset=utf-8");
}

void FlickrSide::FinishApproval(httplib::Response& res, const std::string& token, const RequestToken& rt) {
  if (rt.callback == "oob") {
    SendSignInPage(res, "Skylift sandbox: application authorised",
                   "<p>Type this code into the application:</p>\n<p class=\"code\"><b>" +
                       EscapeHtml(rt.verifier) + "</b></p>\n");
    return;
  }
  const std::string sep = rt.callback.find('?') == std::string::npos ? "?" : "&";
  res.status = 302;
  res.set_header("Location", rt.callback + sep + "oauth_token=" + PercentEncode(token) +
                                 "&oauth_verifier=" + PercentEncode(rt.verifier));
  SendSignInPage(res, "Skylift sandbox: application authorised", "<p>Returning to the application.</p>\n");
}

void FlickrSide::HandleOAuthAuthorize(const httplib::Request& req, httplib::Response& res) {
  const Pairs params = ParseQuery(QueryOf(req.target));
  auto refuse = [&](const std::string& why) {
    server_.Log("flickr oauth authorize refused: " + why, true);
    RefuseSignInPage(res, "Authorisation refused", why);
  };
  const std::string* token = FindValue(params, "oauth_token");
  const std::string* permsField = FindValue(params, "perms");
  const std::string perms = permsField ? *permsField : "read";
  if (!token) return refuse("the address carries no oauth_token");
  if (perms != "read" && perms != "write" && perms != "delete")
    return refuse("perms must be read, write or delete");
  std::lock_guard lock(mutex_);
  auto it = requestTokens_.find(*token);
  if (it == requestTokens_.end()) return refuse("Invalid oauth_token");
  RequestToken& rt = it->second;
  rt.perms = perms;
  server_.Log("flickr oauth authorize page shown");
  if (approveAll_ && !rt.approved) {
    EnsureUser(kDefaultUser);
    rt.approved = true;
    rt.user = kDefaultUser;
    rt.verifier = RandomHex(16);
  }
  if (rt.approved) return FinishApproval(res, *token, rt);
  SendSignInPage(
      res, "Skylift sandbox: authorise application",
      "<p>The application asks for <b>" + EscapeHtml(perms) +
          "</b> permission on your photos.</p>\n<form method=\"post\" action=\"/services/oauth/authorize\">\n"
          "<input type=\"hidden\" name=\"oauth_token\" value=\"" +
          EscapeHtml(*token) + "\">\n<label>User <input type=\"text\" name=\"user\" value=\"" + kDefaultUser +
          "\"></label>\n<button type=\"submit\" name=\"approve\" value=\"1\">Approve</button>\n</form>\n");
}

void FlickrSide::HandleOAuthApprove(const httplib::Request& req, httplib::Response& res) {
  const Pairs fields = ParseQuery(req.body);
  const std::string* token = FindValue(fields, "oauth_token");
  const std::string user = UserField(fields, kDefaultUser);
  auto refuse = [&](const std::string& why) { RefuseSignInPage(res, "Authorisation refused", why); };
  if (!IsValidUserName(user)) return refuse(kBadUserName);
  std::lock_guard lock(mutex_);
  auto it = token ? requestTokens_.find(*token) : requestTokens_.end();
  if (it == requestTokens_.end()) return refuse("Invalid oauth_token");
  RequestToken& rt = it->second;
  EnsureUser(user);
  rt.approved = true;
  rt.user = user;
  if (rt.perms.empty()) rt.perms = "write";
  rt.verifier = RandomHex(16);
  server_.Log("flickr oauth request approved for " + user);
  FinishApproval(res, *token, rt);
}

void FlickrSide::HandleAccessToken(const httplib::Request& req, httplib::Response& res) {
  if (InjectedOAuthFailure("access_token", req, res)) return;
  const Pairs params = OAuthRequestParams(req, true);
  const std::string* token = FindValue(params, "oauth_token");
  const std::string* verifier = FindValue(params, "oauth_verifier");
  std::lock_guard lock(mutex_);
  auto it = token ? requestTokens_.find(*token) : requestTokens_.end();
  std::string problem;
  if (it == requestTokens_.end())
    problem = "token_rejected";
  else
    problem = CheckOAuth(req.method, OAuthRequestUri(req), params, it->second.secret);
  if (problem.empty() && (!it->second.approved || !verifier || *verifier != it->second.verifier))
    problem = "verifier_invalid";
  if (!problem.empty()) {
    server_.Log("flickr access_token refused: " + problem, true);
    return ReplyOAuthProblem(res, problem);
  }
  const RequestToken rt = it->second;
  requestTokens_.erase(it);  // one exchange per request token
  const std::string access = NewToken(rt.user, rt.perms.empty() ? "write" : rt.perms);
  Token& t = tokens_[access];
  t.oauth = true;
  t.secret = RandomHex(16);
  const User& u = EnsureUser(rt.user);
  server_.Log("flickr access_token ok for " + u.name);
  res.set_content("fullname=" + PercentEncode(u.fullname) + "&oauth_token=" + PercentEncode(access) +
                      "&oauth_token_secret=" + PercentEncode(t.secret) +
                      "&user_nsid=" + PercentEncode(u.nsid) + "&username=" + PercentEncode(u.name),
                  "text/plain; charset=utf-8");
}

void FlickrSide::HandleOAuthRest(const httplib::Request& req, httplib::Response& res, const Pairs& params) {
  const std::string* methodValue = FindValue(params, "method");
  const std::string method = methodValue ? *methodValue : std::string();
  if (auto rule = server_.failures().Take(kService, method)) {
    server_.Log("flickr rest " + method + " injected " + FailModeName(rule->mode));
    if (!server_.ApplyTransportFailure(*rule, req, res))
      ReplyErr(res,
               Err{rule->code.empty() ? "105" : rule->code,
                   rule->msg.empty() && rule->code.empty() ? "Service currently unavailable" : rule->msg});
    return;
  }
  const std::string where = "oauth rest " + (method.empty() ? std::string("(no method)") : method);
  const MethodRule* rule = nullptr;
  for (const auto& m : kOAuthMethods)
    if (method == m.name) rule = &m;
  if (!rule) {
    const Err err{"112", "Method \"" + method + "\" not found"};
    server_.Log("flickr " + where + " fail " + err.code + " " + err.msg);
    return ReplyErr(res, err);
  }
  // The frob road's fields have no place in an OAuth call.
  Pairs own;
  for (const auto& p : params) {
    if (IsOAuthField(p.first)) continue;
    if (p.first == "api_sig" || p.first == "auth_token")
      return ReplyViolation(res, where, "\"" + p.first + "\" does not belong in an OAuth-signed call", false);
    if (p.first != "method" && p.first != "api_key" &&
        std::find(rule->own.begin(), rule->own.end(), p.first) == rule->own.end())
      return ReplyViolation(res, where, "unexpected parameter \"" + p.first + "\"", false);
    own.push_back(p);
  }
  Err err;
  std::string body;
  {
    std::lock_guard lock(mutex_);
    const std::string* token = FindValue(params, "oauth_token");
    auto it = token ? tokens_.find(*token) : tokens_.end();
    std::string problem;
    if (it == tokens_.end() || !it->second.oauth)
      problem = "token_rejected";
    else
      problem = CheckOAuth(req.method, OAuthRequestUri(req), params, it->second.secret);
    if (!problem.empty()) {
      const auto [code, msg] = RestError(problem);
      err = {code, msg};
      server_.Log("flickr " + where + " refused: " + problem, true);
    } else {
      err = Dispatch(method, own, &it->second, body);
    }
  }
  if (err) {
    server_.Log("flickr " + where + " fail " + err.code + " " + err.msg);
    return ReplyErr(res, err);
  }
  server_.Log("flickr " + where + " ok");
  ReplyOk(res, body);
}

FlickrSide::Err FlickrSide::CheckOAuthUploadFields(const Pairs& fields, const std::string& uri,
                                                   std::string& user) {
  std::set<std::string> seen;
  for (const auto& [name, value] : fields) {
    if (!seen.insert(name).second) return {"400", "Bad request: field \"" + name + "\" appears twice"};
    if (!IsOAuthField(name) && !kOAuthUploadFields.count(name))
      return {"400", "Bad request: unexpected field \"" + name + "\""};
  }
  std::lock_guard lock(mutex_);
  const std::string* token = FindValue(fields, "oauth_token");
  auto it = token ? tokens_.find(*token) : tokens_.end();
  std::string problem;
  if (it == tokens_.end() || !it->second.oauth)
    problem = "token_rejected";
  else
    problem = CheckOAuth("POST", uri, fields, it->second.secret);
  if (!problem.empty()) {
    server_.Log("flickr upload refused: " + problem, true);
    const auto [code, msg] = RestError(problem);
    return {code, msg};
  }
  if (!PermsAtLeast(it->second.perms, "write"))
    return {"99", "User not logged in / Insufficient permissions"};
  user = it->second.user;
  EnsureUser(user);
  return {};
}

}  // namespace skylift::sandbox
