#include "GoogleSide.h"

#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Multipart.h"
#include "Server.h"
#include "SidePlumbing.h"
#include "text/StrUtil.h"

namespace skylift::sandbox {
namespace {

constexpr const char* kService = "picasa";
constexpr const char* kAccountsListener = "google_accounts";
constexpr const char* kPicasaListener = "picasa";
constexpr const char* kDropBox = "default";  // the album an upload without album id goes to
// Bounds only the Atom entry, which is gathered in memory. The picture is written to disk as it
// arrives and does not count towards it.
constexpr size_t kMaxEntryBytes = 64 * 1024;

// The failures ClientLogin can name.
const std::vector<std::string> kErrorNames = {
    "BadAuthentication", "NotVerified",     "TermsNotAgreed",  "CaptchaRequired",    "Unknown",
    "AccountDeleted",    "AccountDisabled", "ServiceDisabled", "ServiceUnavailable",
};

// The upload body as the program lays it out.
constexpr const char* kBoundary = "END_OF_PART";
constexpr const char* kUploadContentType = "multipart/related; boundary=\"END_OF_PART\";";
constexpr const char* kPreamble = "\r\nMedia multipart posting\r\n";
constexpr const char* kEpilogue = "\r\n\r\n";
const std::vector<std::string> kEntryHeaders = {"Content-Disposition: related; name=\"atom+xml\"",
                                                "Content-Type: application/atom+xml; charset=utf8;"};
const std::vector<std::string> kMediaHeaders = {"Content-Disposition: related; name=\"image/jpeg\"",
                                                "Content-Type: image/jpeg;"};
constexpr const char* kEntryHead = "<entry xmlns='http://www.w3.org/2005/Atom'>\r\n<title>";
// Between the title and the summary (the caption), and after the summary's closing line break.
constexpr const char* kEntryMiddle = "</title><summary>";
constexpr const char* kEntryTail =
    "\r\n</summary><category scheme=\"http://schemas.google.com/g/2005#kind\" "
    "term=\"http://schemas.google.com/photos/2007#photo\"/>\r\n</entry>\r\n";

constexpr const char* kAtomHead = "<?xml version='1.0' encoding='UTF-8'?>\n";
// One fixed time fills each published and updated element, so the answers do not depend on the
// clock.
constexpr const char* kStamp = "2009-03-15T14:25:30.045Z";

std::string Lower(std::string s) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 0x7F become where char is signed.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The items of a query exactly as sent: name and raw value, in order.
Pairs RawPairs(std::string_view query) {
  Pairs out;
  // Without this an empty query would go through the loop once and yield one pair with an empty
  // name.
  if (query.empty()) return out;
  size_t pos = 0;
  // Empty items are kept, so that CheckNames notices them: "a=1&&b" gives (a, 1), an empty pair
  // and (b, empty), and a trailing "&" gives a final empty pair.
  for (;;) {
    size_t amp = query.find('&', pos);
    if (amp == std::string_view::npos) amp = query.size();
    const std::string_view item = query.substr(pos, amp - pos);
    // Only the first "=" splits the item; later ones stay in the value.
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos)
      out.emplace_back(std::string(item), std::string());
    else
      out.emplace_back(std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)));
    if (amp == query.size()) break;
    pos = amp + 1;
  }
  return out;
}

// Empty when the names are exactly `expected`, in that order.
std::string CheckNames(const Pairs& raw, const std::vector<std::string>& expected) {
  // Comparing whole lists catches missing, extra, repeated and swapped names at once. After an
  // empty result a caller may index the pairs by position, as the handlers do with raw[0] and
  // onwards.
  const std::vector<std::string> names = NamesOf(raw);
  if (names == expected) return {};
  return "query parameters must be " + Join(expected, ", ") + " in that order, found " +
         (names.empty() ? std::string("none") : Join(names, ", "));
}

// The blank is not in this set because it is written as "+". A real plus sign is not in it either,
// so it has to arrive as "%2b".
bool KeptByLoginEncoding(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!$'()*-.@_").find(static_cast<char>(c)) != std::string_view::npos;
}

// Decodes a login value, checking that it is written as the program writes it: the kept
// characters as they are, a blank as "+", every other byte as "%" and two lower-case hex
// digits. Empty `why` when it is; for a secret value `why` names the fault, never its bytes.
std::string DecodeLoginValue(const std::string& raw, std::string& why, bool secret = false) {
  const auto shown = [&](size_t at, size_t n) {
    return secret ? std::string("an escape") : "escape " + raw.substr(at, n);
  };
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= raw.size() || HexDigitValue(raw[i + 1]) < 0 || HexDigitValue(raw[i + 2]) < 0) {
        why = "a \"%\" not followed by two hex digits";
        return {};
      }
      if ((raw[i + 1] >= 'A' && raw[i + 1] <= 'F') || (raw[i + 2] >= 'A' && raw[i + 2] <= 'F')) {
        why = shown(i, 3) + " must be written with lower-case hex digits";
        return {};
      }
      const auto b = static_cast<unsigned char>(HexDigitValue(raw[i + 1]) * 16 + HexDigitValue(raw[i + 2]));
      if (KeptByLoginEncoding(b) || b == ' ') {
        why = shown(i, 3) + " stands for a character that is written as it is";
        return {};
      }
      out += static_cast<char>(b);
      i += 2;
    } else if (KeptByLoginEncoding(c)) {
      out += static_cast<char>(c);
    } else {
      why = (secret ? std::string("a byte") : "byte " + std::to_string(c)) + " must be written as an escape";
      return {};
    }
  }
  return out;
}

// True when `s` is valid UTF-8 (no overlong forms, no surrogates).
bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t n;
    // min is the smallest code point that needs a sequence of n bytes. The bytes C0 80 decode to
    // 0, which is below 0x80, and are refused as overlong.
    uint32_t cp, min;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      n = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      n = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      n = 4, cp = b & 0x07, min = 0x10000;
    } else {
      // Reached by a continuation byte where a sequence should start, and by lead bytes from F8
      // upwards.
      return false;
    }
    // A sequence cut off at the end of the text must be caught before its continuation bytes are
    // read.
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Four bytes can carry values up to 0x1FFFFF, so the Unicode limit needs its own test beside
    // the overlong and surrogate ones.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// The text of the entry's title or summary element (`what` names it): UTF-8 with "&", "<" and ">" as entities
// (other entities and character references are read too). Empty `why` when it is well-formed.
std::string DecodeEntryText(std::string_view raw, const std::string& what, std::string& why) {
  if (!ValidUtf8(raw)) {
    why = what + " is not valid UTF-8";
    return {};
  }
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '<' || c == '>') {
      why = what + " holds a bare \"" + c + "\"; it must be written as an entity";
      return {};
    }
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      why = what + " holds a control character XML does not allow";
      return {};
    }
    if (c != '&') {
      out += c;
      continue;
    }
    const size_t semi = raw.find(';', i);
    if (semi == std::string_view::npos || semi - i > 12) {
      why = what + " holds a bare \"&\"; it must be written as &amp;";
      return {};
    }
    const std::string_view name = raw.substr(i + 1, semi - i - 1);
    if (name == "amp") {
      out += '&';
    } else if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "quot") {
      out += '"';
    } else if (name == "apos") {
      out += '\'';
    } else if (name.size() > 1 && name[0] == '#') {
      uint32_t cp = 0;
      const bool hex = name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      if (digits.empty()) {
        why = "empty character reference in " + what;
        return {};
      }
      for (char d : digits) {
        const int v = hex ? HexDigitValue(d) : (d >= '0' && d <= '9' ? d - '0' : -1);
        if (v < 0 || cp > 0x10FFFF) {
          why = "bad character reference in " + what;
          return {};
        }
        cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
      }
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        why = "bad character reference in " + what;
        return {};
      }
      AppendUtf8(out, cp);
    } else {
      why = "unknown entity &" + std::string(name) + "; in " + what;
      return {};
    }
    i = semi;
  }
  return out;
}

// Escapes the title only. The body goes in as markup, so callers must escape the values they put
// into it.
std::string HtmlPage(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + EscapeHtml(title) +
         "</title></head>\n<body>\n" + body + "</body></html>\n";
}

// A missing header reads as an empty string. Where absence itself matters the checks use
// has_header instead.
std::string Header(const httplib::Request& req, const char* name) { return req.get_header_value(name); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Upload body check: the preamble, the Atom entry, the picture streamed to disk, the epilogue.

class GoogleSide::UploadCheck {
 public:
  UploadCheck(GoogleSide& side, std::string user, std::string album)
      : side_(side),
        user_(std::move(user)),
        album_(std::move(album)),
        reader_(kBoundary,
                MultipartReader::Callbacks{
                    [this](const std::vector<std::string>& h, std::string& e) { return PartBegin(h, e); },
                    [this](std::string_view b, std::string& e) { return PartData(b, e); }, nullptr}) {}

  // Gives no verdict per chunk. Layout faults are reported by Finish once the body has been
  // received.
  void Feed(const char* data, size_t n) { reader_.Feed(std::string_view(data, n)); }

  // The layout fault of the whole body, empty when it is as the program lays it out.
  std::string Finish() {
    if (!reader_.Finish()) return reader_.error();
    if (reader_.preamble() != kPreamble)
      return "the body must open with CR LF, \"Media multipart posting\" and CR LF before the first "
             "delimiter, found " +
             std::to_string(reader_.preamble().size()) + " other bytes before it";
    if (reader_.partCount() != 2)
      return "the body has " + std::to_string(reader_.partCount()) +
             " parts; expected the entry and the picture";
    if (reader_.epilogue() != kEpilogue)
      return "the closing delimiter must be followed by exactly CR LF CR LF, found " +
             std::to_string(reader_.epilogue().size()) + " bytes";
    const std::string head = kEntryHead, middle = kEntryMiddle, tail = kEntryTail;
    const size_t cut = entry_.find(middle, head.size());
    if (entry_.size() < head.size() + middle.size() + tail.size() ||
        entry_.compare(0, head.size(), head) != 0 || cut == std::string::npos ||
        cut + middle.size() + tail.size() > entry_.size() ||
        entry_.compare(entry_.size() - tail.size(), tail.size(), tail) != 0)
      return "the Atom entry is not laid out as expected: '" + EscapeJson(entry_.substr(0, 400)) + "'";
    std::string why;
    const std::string_view entry(entry_);
    title_ = DecodeEntryText(entry.substr(head.size(), cut - head.size()), "the title", why);
    if (!why.empty()) return why;
    const size_t from = cut + middle.size();
    summary_ = DecodeEntryText(entry.substr(from, entry_.size() - tail.size() - from), "the summary", why);
    if (!why.empty()) return why;
    file_.Flush();
    return {};
  }

  // Hands over the path of the received file. From then on the caller has to store or remove it,
  // as HandleUpload does.
  std::string TakeIncoming() { return file_.Take(); }

  const std::string& title() const { return title_; }
  const std::string& summary() const { return summary_; }
  uint64_t size() const { return file_.size(); }
  bool writeFailed() const { return file_.failed(); }

 private:
  bool PartBegin(const std::vector<std::string>& headers, std::string& error) {
    // part_ counts the parts begun, so after this line it is 1 while the entry's bytes arrive and
    // 2 for the picture's. PartData relies on that.
    const size_t idx = part_++;
    if (idx == 0) {
      if (headers != kEntryHeaders) {
        error = "the first part must be the Atom entry with the header lines '" + Join(kEntryHeaders, "' '") +
                "', found '" + Join(headers, "' '") + "'";
        return false;
      }
      return true;
    }
    if (idx > 1) {
      error = "unexpected part after the picture";
      return false;
    }
    if (headers != kMediaHeaders) {
      error = "the second part must be the picture with the header lines '" + Join(kMediaHeaders, "' '") +
              "', found '" + Join(headers, "' '") + "'";
      return false;
    }
    // A storage problem does not make this callback fail. It goes to file_ with the path, and the
    // upload is read to its end, so that HandleUpload can answer 500 instead of reporting a layout
    // fault.
    std::string why;
    const std::string path = side_.server_.storage().IncomingPath(kService, user_, album_, why);
    file_.Open(side_.server_, path, why, "picasa upload");
    return true;
  }

  bool PartData(std::string_view bytes, std::string& error) {
    if (part_ == 1) {
      // Tested before appending, so entry_ never grows beyond the limit, however the body is cut
      // into chunks.
      if (entry_.size() + bytes.size() > kMaxEntryBytes) {
        error = "the Atom entry is too long";
        return false;
      }
      entry_.append(bytes);
      return true;
    }
    // A failed write is not reported here; it shows later through writeFailed().
    file_.Write(bytes);
    return true;
  }

  GoogleSide& side_;
  std::string user_;
  std::string album_;
  MultipartReader reader_;
  size_t part_ = 0;
  std::string entry_;
  std::string title_;
  std::string summary_;
  IncomingFile file_;
};

// ---------------------------------------------------------------------------------------------

GoogleSide::GoogleSide(Server& server, GoogleOptions options)
    : server_(server), options_(std::move(options)) {
  std::lock_guard lock(mutex_);
  SeedAccounts();
}

std::string GoogleSide::CheckEmail(const std::string& email) {
  const size_t at = email.find('@');
  if (at == std::string::npos || at == 0 || at + 1 >= email.size())
    return "an account needs an e-mail address with a user name before \"@\" and a domain after it";
  for (char c : email)
    if (c <= 0x20 || c >= 0x7F || c == ':')
      return "an e-mail address may hold only printable ASCII without \":\"";
  const std::string user = email.substr(0, at);
  if (!IsSafeSegment(user) || user.find('%') != std::string::npos)
    return "the user name \"" + user + "\" cannot name a folder";
  return {};
}

GoogleSide::Account& GoogleSide::AddAccount(const std::string& email, const std::string& password) {
  // A known e-mail address only gets the new password; its albums and its set login error stay.
  // FindAccount also matches by user name, so the address is compared again before the account
  // counts as the same one.
  if (Account* existing = FindAccount(email); existing && Lower(existing->email) == Lower(email)) {
    existing->password = password;
    return *existing;
  }
  Account a;
  a.email = email;
  a.password = password;
  // Kept in lower case, as FindAccount compares it with a lowered key. The e-mail address itself
  // keeps the case it was given in.
  a.user = Lower(email.substr(0, email.find('@')));
  accounts_.push_back(std::move(a));
  Account& added = accounts_.back();
  // Every account owns two albums besides the drop box; the second title needs escaping.
  NewAlbum(added, "Holidays");
  NewAlbum(added, "Family & Friends <2009>");
  return added;
}

// The default account comes first, so an entry in the options with the same address only changes
// its password. The album counter is not set back, so the albums made here after a Reset get new
// ids.
void GoogleSide::SeedAccounts() {
  accounts_.clear();
  AddAccount(kDefaultEmail, kDefaultPassword);
  for (const auto& [email, password] : options_.users) AddAccount(email, password);
}

std::string GoogleSide::NewAlbum(Account& account, const std::string& title) {
  // The counter is shared by all accounts, so an album id belongs to one account only. Photo ids
  // start at 5500000000000000001, far above these, which keeps the two kinds apart.
  Album album{std::to_string(5400000000000000001ULL + nextAlbum_++), title};
  account.albums.push_back(album);
  return album.id;
}

void GoogleSide::RegisterAlbums(const Account& account) {
  std::string why;
  Storage& storage = server_.storage();
  if (!storage.SetAlbum(kService, account.user, kDropBox, "Drop Box", why))
    server_.Log("picasa album: " + why, true);
  for (const auto& album : account.albums)
    if (!storage.SetAlbum(kService, account.user, album.id, album.title, why))
      server_.Log("picasa album: " + why, true);
}

// Accepts an e-mail address or a bare user name in any case, and the first match wins. Callers
// that need the full address compare it themselves. The pointer leads into accounts_, so mutex_
// must be held while it is used.
GoogleSide::Account* GoogleSide::FindAccount(const std::string& emailOrUser) {
  const std::string key = Lower(emailOrUser);
  for (auto& a : accounts_)
    if (Lower(a.email) == key || a.user == key) return &a;
  return nullptr;
}

const GoogleSide::Login* GoogleSide::FindLoginByAuth(const std::string& auth) const {
  // A header that holds the scheme but no token leads here with an empty string, which must not
  // match a login. The comparison below is exact, and the pointer is good only while mutex_ is
  // held.
  if (auth.empty()) return nullptr;
  for (const auto& l : logins_)
    if (l.auth == auth) return &l;
  return nullptr;
}

// Adds a login and leaves the earlier ones valid; Reset is what clears them. The result is a copy,
// so it stays usable when logins_ grows.
GoogleSide::Login GoogleSide::NewLogin(const std::string& email) {
  Login l{email, "DQAAA" + RandomHex(40), "DQAAB" + RandomHex(40), "DQAAC" + RandomHex(48)};
  logins_.push_back(l);
  return l;
}

std::string GoogleSide::PicasaUrl() const { return server_.ListenerUrl(kPicasaListener); }

void GoogleSide::Mount(httplib::Server&, httplib::Server&) {
  if (!options_.tlsCert.empty() && !options_.tlsKey.empty()) {
    httplib::Server& accounts =
        server_.AddTlsListener(kAccountsListener, options_.accountsPort, options_.tlsCert, options_.tlsKey);
    accounts.Post("/accounts/ClientLogin", [this](const httplib::Request& req, httplib::Response& res) {
      HandleClientLogin(req, res);
    });
    accounts.Post("/accounts/IssueAuthToken", [this](const httplib::Request& req, httplib::Response& res) {
      HandleIssueAuthToken(req, res);
    });
    accounts.Get("/accounts/TokenAuth",
                 [this](const httplib::Request& req, httplib::Response& res) { HandleTokenAuth(req, res); });
  }
  httplib::Server& picasa = server_.AddListener(kPicasaListener, options_.picasaPort);
  picasa.Get(R"(/data/feed/api/user/([^/]+))",
             [this](const httplib::Request& req, httplib::Response& res) { HandleFeed(req, res); });
  picasa.Post(R"(/data/feed/api/user/([^/]+)/albumid/([^/]+))",
              [this](const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& reader) { HandleUpload(req, res, reader); });
  picasa.Get("/lh/sredir",
             [this](const httplib::Request& req, httplib::Response& res) { HandleRedirect(req, res); });
  picasa.Get(R"(/lh/photo/([^/]+)/([^/]+))",
             [this](const httplib::Request& req, httplib::Response& res) { HandlePhotoPage(req, res); });
  picasa.Get(R"(/lh/photo/([^/]+)/([^/]+)/image)",
             [this](const httplib::Request& req, httplib::Response& res) { HandlePhotoImage(req, res); });
}

std::vector<std::pair<std::string, std::string>> GoogleSide::StartLineFields() const {
  std::vector<std::pair<std::string, std::string>> fields;
  const std::string accounts = server_.ListenerUrl(kAccountsListener);
  // The field is left out when there is no address for the accounts listener, as the certificate
  // and key are optional.
  if (!accounts.empty()) fields.emplace_back("google_accounts", accounts);
  fields.emplace_back("picasa", PicasaUrl());
  return fields;
}

// Accounts added through Control and login errors set there are gone afterwards. The stored files
// are not touched here, and the id counters run on, so ids from before are not given out again.
void GoogleSide::Reset() {
  std::lock_guard lock(mutex_);
  logins_.clear();
  signinTokens_.clear();
  photos_.clear();
  SeedAccounts();
}

bool GoogleSide::Control(const Pairs& fields, std::string& json, std::string& error) {
  const std::string* user = FindValue(fields, "user");
  const std::string* password = FindValue(fields, "password");
  const std::string* loginError = FindValue(fields, "login_error");
  const std::string* album = FindValue(fields, "album");
  const std::string* tokens = FindValue(fields, "tokens");
  if (!password && !loginError && !album && !tokens) return false;
  if (!user || user->empty()) {
    error = "the field \"user\" names the account (its e-mail address)";
    return true;
  }
  std::lock_guard lock(mutex_);
  if (password) {
    if (const std::string why = CheckEmail(*user); !why.empty()) {
      error = why;
      return true;
    }
    Account* existing = FindAccount(*user);
    if (existing && Lower(existing->email) != Lower(*user)) {
      error = "another account has the user name of " + *user;
      return true;
    }
    AddAccount(*user, *password);
  }
  Account* account = FindAccount(*user);
  if (!account) {
    error = "no account " + *user;
    return true;
  }
  json = "{\"ok\":true,\"email\":\"" + EscapeJson(account->email) + "\",\"user\":\"" +
         EscapeJson(account->user) + "\"";
  if (loginError) {
    account->loginError = *loginError;
    server_.Log("control: picasa " + account->email + " login answers " +
                (loginError->empty() ? std::string("normally") : "Error=" + *loginError));
  }
  if (album) {
    if (album->empty()) {
      error = "an album needs a title";
      return true;
    }
    json += ",\"id\":\"" + EscapeJson(NewAlbum(*account, *album)) + "\"";
    RegisterAlbums(*account);
  }
  if (tokens) {
    const Login l = NewLogin(account->email);
    json += ",\"sid\":\"" + l.sid + "\",\"lsid\":\"" + l.lsid + "\",\"auth\":\"" + l.auth + "\"";
  }
  json += "}";
  return true;
}

// ---------------------------------------------------------------------------------------------
// Shared answers

bool GoogleSide::Inject(const std::string& operation, const httplib::Request& req, httplib::Response& res) {
  // Runs before the handler checks the request, so an injected failure also answers a malformed
  // call. On true the answer is settled and the handler must return.
  auto rule = server_.failures().Take(kService, operation);
  if (!rule) return false;
  server_.Log("picasa " + operation + " injected " + FailModeName(rule->mode));
  AnswerFailure(operation, *rule, req, res);
  return true;
}

void GoogleSide::AnswerFailure(const std::string& operation, const FailRule& rule,
                               const httplib::Request& req, httplib::Response& res) {
  if (server_.ApplyTransportFailure(rule, req, res)) return;
  if (operation == "ClientLogin" || operation == "IssueAuthToken") {
    const std::string name = rule.code.empty() ? std::string("ServiceUnavailable") : rule.code;
    res.status = name == "ServiceUnavailable" ? 503 : 403;
    res.set_content("Error=" + name + "\n", "text/plain");
    return;
  }
  int status = 503;
  if (!rule.code.empty()) {
    try {
      status = std::stoi(rule.code);
    } catch (const std::exception&) {
    }
    if (status < 400 || status > 599) status = 503;
  }
  res.status = status;
  res.set_content(rule.msg.empty() ? std::string("Service unavailable\n") : rule.msg + "\n", "text/plain");
}

void GoogleSide::AccountsRefusal(httplib::Response& res, const std::string& where, const std::string& what) {
  // An error name no program knows, so the refusal cannot pass for an account's state.
  server_.Log("picasa " + where + " refused: " + what, true);
  res.status = 400;
  res.set_content("Error=BadRequest\nInfo=" + what + "\n", "text/plain");
}

void GoogleSide::PicasaRefusal(httplib::Response& res, const std::string& where, const std::string& what,
                               int status) {
  server_.Log("picasa " + where + " refused: " + what, true);
  res.status = status;
  res.set_content(what + "\n", "text/plain; charset=utf-8");
}

std::string GoogleSide::CheckAccountsCall(const httplib::Request& req) const {
  // Returns the first fault only, and an empty string when the call is as expected. ClientLogin
  // and IssueAuthToken share these rules; TokenAuth does not use them.
  if (req.version != "HTTP/1.0") return "the call must be made with HTTP/1.0, found " + req.version;
  if (Header(req, "User-Agent") != "GoogleLogin")
    return "the agent name must be \"GoogleLogin\", found \"" + Header(req, "User-Agent") + "\"";
  if (req.has_header("Accept")) return "no Accept header is sent, found \"" + Header(req, "Accept") + "\"";
  if (req.has_header("Content-Type")) return "the call has no body and no Content-Type";
  if (!req.body.empty()) return "the parameters travel in the query only; the body must be empty";
  return {};
}

// ---------------------------------------------------------------------------------------------
// Accounts host

void GoogleSide::HandleClientLogin(const httplib::Request& req, httplib::Response& res) {
  if (Inject("ClientLogin", req, res)) return;
  if (const std::string fault = CheckAccountsCall(req); !fault.empty())
    return AccountsRefusal(res, "ClientLogin", fault);
  const Pairs raw = RawPairs(QueryOf(req.target));
  if (const std::string fault = CheckNames(raw, {"accountType", "Email", "Passwd", "service", "source"});
      !fault.empty())
    return AccountsRefusal(res, "ClientLogin", fault);
  if (raw[0].second != "HOSTED_OR_GOOGLE")
    return AccountsRefusal(res, "ClientLogin",
                           "accountType must be HOSTED_OR_GOOGLE, found " + raw[0].second);
  if (raw[3].second != "lh2")
    return AccountsRefusal(res, "ClientLogin", "service must be lh2, found " + raw[3].second);
  if (!raw[4].second.empty()) return AccountsRefusal(res, "ClientLogin", "source is sent empty");
  std::string why;
  const std::string email = DecodeLoginValue(raw[1].second, why);
  if (!why.empty()) return AccountsRefusal(res, "ClientLogin", "Email: " + why);
  const std::string password = DecodeLoginValue(raw[2].second, why, true);
  // The password itself never goes into the log.
  if (!why.empty()) return AccountsRefusal(res, "ClientLogin", "Passwd: " + why);

  std::lock_guard lock(mutex_);
  Account* account = FindAccount(email);
  if (!account || Lower(account->email) != Lower(email) || account->password != password) {
    server_.Log("picasa ClientLogin fail BadAuthentication for " + email);
    res.status = 403;
    res.set_content("Error=BadAuthentication\n", "text/plain");
    return;
  }
  if (!account->loginError.empty()) {
    const std::string& name = account->loginError;
    server_.Log("picasa ClientLogin fail " + name + " for " + email);
    std::string body = "Error=" + name + "\n";
    if (name == "CaptchaRequired")
      body += "Url=" + server_.ListenerUrl(kAccountsListener) +
              "/accounts/ErrorMsg?id=cr\nCaptchaToken=" + RandomHex(24) +
              "\nCaptchaUrl=Captcha?ctoken=" + RandomHex(24) + "\n";
    else if (name != "BadAuthentication")
      body += "Url=" + server_.ListenerUrl(kAccountsListener) + "/accounts/ErrorMsg?id=" + Lower(name) + "\n";
    res.status = name == "ServiceUnavailable" ? 503 : 403;
    res.set_content(body, "text/plain");
    return;
  }
  RegisterAlbums(*account);
  const Login l = NewLogin(account->email);
  server_.Log("picasa ClientLogin ok " + account->email);
  res.set_content("SID=" + l.sid + "\nLSID=" + l.lsid + "\nAuth=" + l.auth + "\n", "text/plain");
}

void GoogleSide::HandleIssueAuthToken(const httplib::Request& req, httplib::Response& res) {
  if (Inject("IssueAuthToken", req, res)) return;
  if (const std::string fault = CheckAccountsCall(req); !fault.empty())
    return AccountsRefusal(res, "IssueAuthToken", fault);
  const Pairs raw = RawPairs(QueryOf(req.target));
  if (const std::string fault = CheckNames(raw, {"SID", "LSID", "service"}); !fault.empty())
    return AccountsRefusal(res, "IssueAuthToken", fault);
  if (raw[2].second != "gaia")
    return AccountsRefusal(res, "IssueAuthToken", "service must be gaia, found " + raw[2].second);
  std::lock_guard lock(mutex_);
  const Login* login = nullptr;
  // Both values must match the same entry, so the SID of one login with the LSID of another is
  // refused.
  for (const auto& l : logins_)
    if (l.sid == PercentDecode(raw[0].second) && l.lsid == PercentDecode(raw[1].second)) login = &l;
  if (!login) {
    server_.Log("picasa IssueAuthToken fail: SID and LSID are not of one login");
    res.status = 403;
    res.set_content("Error=BadAuthentication\n", "text/plain");
    return;
  }
  std::string token;
  // Draws again if the token is in use, since storing it twice would hand the first holder's token
  // to another login.
  do {
    token = "sit" + RandomHex(32);
  } while (signinTokens_.count(token));
  // The token stands for this login's address until HandleTokenAuth erases it.
  signinTokens_[token] = login->email;
  server_.Log("picasa IssueAuthToken ok " + login->email);
  res.set_content(token + "\n", "text/plain");
}

void GoogleSide::HandleTokenAuth(const httplib::Request& req, httplib::Response& res) {
  if (Inject("TokenAuth", req, res)) return;
  const Pairs raw = RawPairs(QueryOf(req.target));
  // Answers with a page instead of an "Error=" line. The reason may quote the request, so it is
  // escaped for the page.
  auto refuse = [&](int status, const std::string& what) {
    server_.Log("picasa TokenAuth refused: " + what, true);
    res.status = status;
    res.set_content(HtmlPage("Sign-in failed", "<h1>Sign-in failed</h1>\n<p>" + EscapeHtml(what) + "</p>\n"),
                    "text/html; charset=utf-8");
  };
  if (const std::string fault = CheckNames(raw, {"auth", "service", "source", "continue"}); !fault.empty())
    return refuse(400, fault);
  if (raw[1].second != "lh2") return refuse(400, "service must be lh2, found " + raw[1].second);
  if (raw[2].second != "CorvaneLumivault") return refuse(400, "source must be CorvaneLumivault");
  // The continue address is one value: its own "?", "=" and "&" arrive encoded.
  const std::string next = PercentDecode(raw[3].second);
  // The prefix includes the "?", so the redirect can lead only to the sredir address of this
  // Picasa listener. A shorter address fails the comparison too.
  const std::string prefix = PicasaUrl() + "/lh/sredir?";
  if (next.compare(0, prefix.size(), prefix) != 0)
    return refuse(400, "continue must lead to " + prefix + "..., found " + next);
  std::lock_guard lock(mutex_);
  // Looked up after the other parameters have passed, so a call refused for its form does not use
  // up the token.
  const auto it = signinTokens_.find(PercentDecode(raw[0].second));
  if (it == signinTokens_.end()) return refuse(403, "the sign-in token is not valid or was used already");
  server_.Log("picasa TokenAuth ok " + it->second);
  // The log line above reads the entry, so it has to come before this. Once erased, the token is
  // refused on a second use.
  signinTokens_.erase(it);
  res.set_redirect(next, 302);
}

// ---------------------------------------------------------------------------------------------
// Picasa host

void GoogleSide::HandleFeed(const httplib::Request& req, httplib::Response& res) {
  if (Inject("feed", req, res)) return;
  if (Header(req, "User-Agent") != "GoogleApi")
    return PicasaRefusal(res, "feed",
                         "the agent name must be \"GoogleApi\", found \"" + Header(req, "User-Agent") + "\"");
  if (req.has_header("Accept")) return PicasaRefusal(res, "feed", "no Accept header is sent");
  if (Header(req, "GData-Version") != "2")
    return PicasaRefusal(res, "feed", "the header \"GData-Version: 2\" is missing");
  // The address's query goes out as the body too. The library does not read the body of a
  // GET, so its length is checked, and its bytes where they were read.
  const std::string expectedBody =
      req.target.find('?') == std::string::npos ? std::string() : "?" + std::string(QueryOf(req.target));
  const std::string declared = req.has_header("Content-Length") ? Header(req, "Content-Length") : "0";
  if (declared != std::to_string(expectedBody.size()) || (!req.body.empty() && req.body != expectedBody))
    return PicasaRefusal(res, "feed",
                         "the body must be the query with its \"?\" (" + std::to_string(expectedBody.size()) +
                             " bytes), found Content-Length " + declared);
  const std::string authHeader = Header(req, "Authorization");
  const std::string scheme = "GoogleLogin auth=";
  std::lock_guard lock(mutex_);
  const Login* login =
      authHeader.rfind(scheme, 0) == 0 ? FindLoginByAuth(authHeader.substr(scheme.size())) : nullptr;
  if (!login)
    return PicasaRefusal(res, "feed", "Token invalid - the Authorization header carries no valid Auth token",
                         401);
  Account* account = FindAccount(req.matches[1]);
  if (!account || Lower(account->email) != Lower(login->email))
    return PicasaRefusal(res, "feed",
                         "the feed of " + std::string(req.matches[1]) + " is not the signed-in user's", 403);
  RegisterAlbums(*account);

  const std::string base = PicasaUrl();
  std::string xml =
      std::string(kAtomHead) +
      "<feed xmlns='http://www.w3.org/2005/Atom' xmlns:gphoto='http://schemas.google.com/photos/2007' "
      "xmlns:gd='http://schemas.google.com/g/2005'>\n"
      "<id>" +
      EscapeXml(base) + "/data/feed/api/user/" + EscapeXml(account->user) +
      "</id>\n"
      "<updated>" +
      kStamp +
      "</updated>\n"
      "<category scheme='http://schemas.google.com/g/2005#kind' "
      "term='http://schemas.google.com/photos/2007#user'/>\n"
      "<title>" +
      EscapeXml(account->user) +
      "</title>\n<subtitle></subtitle>\n"
      "<author><name>" +
      EscapeXml(account->user) +
      "</name></author>\n"
      "<gphoto:user>" +
      EscapeXml(account->user) + "</gphoto:user>\n";
  auto entry = [&](const std::string& id, const std::string& title) {
    size_t count = 0;
    for (const auto& [pid, p] : photos_)
      if (p.user == account->user && p.album == id) ++count;
    xml += "<entry>\n<id>" + EscapeXml(base) + "/data/entry/api/user/" + EscapeXml(account->user) +
           "/albumid/" + EscapeXml(id) + "</id>\n<published>" + kStamp + "</published>\n<title type='text'>" +
           EscapeXml(title) + "</title>\n<summary type='text'></summary>\n<gphoto:id>" + EscapeXml(id) +
           "</gphoto:id>\n"
           "<gphoto:numphotos>" +
           std::to_string(count) + "</gphoto:numphotos>\n</entry>\n";
  };
  entry(kDropBox, "Drop Box");
  for (const auto& album : account->albums) entry(album.id, album.title);
  xml += "</feed>\n";
  server_.Log("picasa feed " + account->email + " " + std::to_string(account->albums.size()) + " albums");
  res.set_content(xml, "application/atom+xml; charset=UTF-8");
}

void GoogleSide::HandleUpload(const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) {
  const std::string contentType = Header(req, "Content-Type");
  // The body is checked byte for byte, so the library must not decode it.
  const_cast<httplib::Request&>(req).headers.erase("Content-Type");
  auto drain = [&] { DrainBody(reader); };

  const auto rule = server_.failures().Take(kService, "upload");
  const bool loseAnswer = rule && rule->mode == FailMode::Lost;
  if (rule && !loseAnswer) {
    server_.Log(std::string("picasa upload injected ") + FailModeName(rule->mode));
    if (rule->mode == FailMode::Reset) return ResetUpload(server_, req, res, reader);
    drain();
    AnswerFailure("upload", *rule, req, res);
    return;
  }

  auto refuse = [&](const std::string& what, int status = 400) {
    drain();
    PicasaRefusal(res, "upload", what, status);
  };
  if (req.has_header("User-Agent")) return refuse("no User-Agent header is sent with an upload");
  if (req.has_header("Accept")) return refuse("no Accept header is sent with an upload");
  if (req.has_header("GData-Version")) return refuse("no GData-Version header is sent with an upload");
  if (Header(req, "MIME-Version") != "1.0") return refuse("the header \"MIME-Version: 1.0\" is missing");
  if (Header(req, "Connection") != "Close")
    return refuse("the header \"Connection: Close\" is missing, found \"" + Header(req, "Connection") + "\"");
  if (contentType != kUploadContentType)
    return refuse(std::string("Content-Type must be '") + kUploadContentType + "', found '" + contentType +
                  "'");
  if (std::string(req.matches[1]) != "default")
    return refuse("uploads go to the user \"default\", found \"" + std::string(req.matches[1]) + "\"");

  std::string user, album = req.matches[2];
  {
    const std::string authHeader = Header(req, "Authorization");
    const std::string scheme = "GoogleLogin auth=";
    std::lock_guard lock(mutex_);
    const Login* login =
        authHeader.rfind(scheme, 0) == 0 ? FindLoginByAuth(authHeader.substr(scheme.size())) : nullptr;
    if (!login) return refuse("Token invalid - the Authorization header carries no valid Auth token", 401);
    Account* account = FindAccount(login->email);
    if (!account) return refuse("Token invalid - the account is gone", 401);
    bool known = album == kDropBox;
    for (const auto& a : account->albums) known = known || a.id == album;
    if (!known) return refuse("No album found.", 404);
    RegisterAlbums(*account);
    user = account->user;
  }

  UploadCheck check(*this, user, album);
  if (!ReceiveBody(
          server_, reader, res, [&](const char* data, size_t n) { check.Feed(data, n); }, "picasa upload"))
    return;
  if (const std::string fault = check.Finish(); !fault.empty()) return PicasaRefusal(res, "upload", fault);
  if (check.writeFailed())
    return PicasaRefusal(res, "upload", "Internal error: the picture could not be stored", 500);
  if (check.size() == 0) return PicasaRefusal(res, "upload", "The picture is empty");

  StoredFile file;
  file.name = check.title();
  file.title = check.title();
  file.fields = {{"title", check.title()}, {"summary", check.summary()}};
  file.size = check.size();
  std::string incoming = check.TakeIncoming();
  std::string why;
  {
    std::lock_guard lock(mutex_);
    file.id = std::to_string(5500000000000000001ULL + nextPhoto_++);
    if (server_.storage().AddFile(kService, user, album, file, incoming, why)) {
      photos_[file.id] = Photo{file.id, user, album, file.title, file.storedName, file.size};
      incoming.clear();
    }
  }
  if (!incoming.empty()) {
    std::remove(incoming.c_str());
    return PicasaRefusal(res, "upload", "Internal error: " + why, 500);
  }
  server_.Log("picasa upload ok " + file.id + " " + std::to_string(file.size) + " bytes as " + user + "/" +
              album + "/" + file.storedName);
  if (loseAnswer) {
    server_.Log("picasa upload " + file.id + ": answer lost (injected)");
    return server_.LoseAnswer(req, res);
  }
  const std::string base = PicasaUrl();
  const std::string page = base + "/lh/photo/" + PercentEncode(user) + "/" + file.id;
  res.status = 201;
  res.set_content(std::string(kAtomHead) +
                      "<entry xmlns='http://www.w3.org/2005/Atom' "
                      "xmlns:gphoto='http://schemas.google.com/photos/2007'>\n"
                      "<id>" +
                      EscapeXml(base) + "/data/entry/api/user/" + EscapeXml(user) + "/albumid/" +
                      EscapeXml(album) + "/photoid/" + file.id +
                      "</id>\n"
                      "<published>" +
                      kStamp + "</published>\n<updated>" + kStamp +
                      "</updated>\n"
                      "<category scheme='http://schemas.google.com/g/2005#kind' "
                      "term='http://schemas.google.com/photos/2007#photo'/>\n"
                      "<title type='text'>" +
                      EscapeXml(file.title) + "</title>\n<summary type='text'>" + EscapeXml(check.summary()) +
                      "</summary>\n"
                      "<content type='image/jpeg' src='" +
                      EscapeXml(page) +
                      "/image'/>\n"
                      "<link rel='alternate' type='text/html' href='" +
                      EscapeXml(page) +
                      "'/>\n"
                      "<gphoto:id>" +
                      file.id + "</gphoto:id>\n<gphoto:albumid>" + EscapeXml(album) +
                      "</gphoto:albumid>\n<gphoto:size>" + std::to_string(file.size) +
                      "</gphoto:size>\n</entry>\n",
                  "application/atom+xml; charset=UTF-8");
}

void GoogleSide::HandleRedirect(const httplib::Request& req, httplib::Response& res) {
  if (Inject("sredir", req, res)) return;
  // Parameters are looked up by name here, so unlike in the account calls their order and any
  // extra ones do not matter.
  const Pairs q = ParseQuery(QueryOf(req.target));
  const std::string* uname = FindValue(q, "uname");
  const std::string* target = FindValue(q, "target");
  const std::string* id = FindValue(q, "id");
  auto notFound = [&](const std::string& what) {
    server_.Log("picasa sredir refused: " + what, true);
    res.status = 404;
    res.set_content(HtmlPage("Not found", "<p>" + EscapeHtml(what) + "</p>\n"), "text/html; charset=utf-8");
  };
  if (!uname || !target || !id) return notFound("the redirect needs uname, target and id");
  if (*target != "PHOTO") return notFound("target must be PHOTO");
  std::lock_guard lock(mutex_);
  const auto it = photos_.find(*id);
  // A photo of another user is answered like an unknown one. uname must equal the stored
  // lower-case user name exactly.
  if (it == photos_.end() || it->second.user != *uname) return notFound("no photo " + *id + " of " + *uname);
  res.set_redirect("/lh/photo/" + PercentEncode(*uname) + "/" + PercentEncode(*id), 302);
}

void GoogleSide::HandlePhotoPage(const httplib::Request& req, httplib::Response& res) {
  const std::string user = req.matches[1], id = req.matches[2];
  std::lock_guard lock(mutex_);
  const auto it = photos_.find(id);
  if (it == photos_.end() || it->second.user != user) {
    res.status = 404;
    res.set_content(HtmlPage("Not found", "<p>No such photo.</p>\n"), "text/html; charset=utf-8");
    return;
  }
  const Photo& p = it->second;
  std::string albumTitle = p.album == kDropBox ? "Drop Box" : p.album;
  for (const auto& a : accounts_)
    if (a.user == p.user)
      for (const auto& al : a.albums)
        if (al.id == p.album) albumTitle = al.title;
  const std::string albumPage = server_.BaseUrl(Server::Listener::Main) + "/sandbox/picasa/" +
                                PercentEncode(p.user) + "/" + PercentEncode(p.album) + "/";
  res.set_content(
      HtmlPage(p.title, "<h1 id=\"photo-title\">" + EscapeHtml(p.title) +
                            "</h1>\n"
                            "<p>Photo <span id=\"photo-id\">" +
                            EscapeHtml(p.id) + "</span> of <span id=\"photo-user\">" + EscapeHtml(p.user) +
                            "</span> in the album <a href=\"" + EscapeHtml(albumPage) + "\">" +
                            EscapeHtml(albumTitle) + "</a>, " + std::to_string(p.size) +
                            " bytes.</p>\n"
                            "<p><img src=\"/lh/photo/" +
                            EscapeHtml(PercentEncode(p.user)) + "/" + EscapeHtml(p.id) + "/image\" alt=\"" +
                            EscapeHtml(p.title) + "\"></p>\n"),
      "text/html; charset=utf-8");
}

void GoogleSide::HandlePhotoImage(const httplib::Request& req, httplib::Response& res) {
  const std::string user = req.matches[1], id = req.matches[2];
  std::string path;
  {
    // Covers only the lookup; the file is read after the lock is released. The path is cleared on
    // failure, whatever FindFile left in it.
    std::lock_guard lock(mutex_);
    const auto it = photos_.find(id);
    if (it == photos_.end() || it->second.user != user ||
        !server_.storage().FindFile(kService, user, it->second.album, it->second.storedName, path))
      path.clear();
  }
  std::ifstream in(path, std::ios::binary);
  // Also answers 404 when the record exists but its file cannot be opened.
  if (path.empty() || !in) {
    res.status = 404;
    res.set_content("No such photo\n", "text/plain");
    return;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Uploaded bytes are not checked to be a JPEG, so browsers are told not to guess another type
  // from the content.
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(bytes, "image/jpeg");
}

}  // namespace skylift::sandbox
