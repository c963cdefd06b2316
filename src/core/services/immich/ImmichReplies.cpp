#include "services/immich/ImmichReplies.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "services/ReplyCheck.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

using Json = nlohmann::json;

constexpr size_t kMaxQuotedText = 300;

// A reply body as JSON; throws ImmichError naming the request when it is none.
Json ParseJson(std::string_view body, std::string_view request) {
  if (Trim(body).empty())
    throw ImmichError(ImmichError::Kind::BadReply, UnreadableReplyText(request, "it is empty"));
  if (const std::string page = PlainReplyProblem(body); !page.empty())
    throw ImmichError(ImmichError::Kind::ProxyPage, UnreadableReplyText(request, page));
  Json j = Json::parse(body.begin(), body.end(), nullptr, false);
  if (j.is_discarded())
    throw ImmichError(ImmichError::Kind::BadReply, UnreadableReplyText(request, "it is not JSON"));
  return j;
}

[[noreturn]] void Unreadable(std::string_view request, const std::string& problem) {
  throw ImmichError(ImmichError::Kind::BadReply, UnreadableReplyText(request, problem));
}

// A string member; empty when absent or not a string.
std::string Text(const Json& j, const char* name) {
  const auto it = j.find(name);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A string member that must be there and not empty.
std::string NeededText(const Json& j, const char* name, std::string_view request) {
  std::string v = Text(j, name);
  if (v.empty()) Unreadable(request, std::string("it has no \"") + name + "\"");
  return v;
}

bool Flag(const Json& j, const char* name) {
  const auto it = j.find(name);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

// One line of at most kMaxQuotedText bytes: texts from the server end up in messages.
std::string OneLine(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (out.size() >= kMaxQuotedText) {
      out += "...";
      break;
    }
    out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
  }
  return Trim(out);
}

// The reason phrase of a status line: "HTTP/1.1 502 Bad Gateway" gives "Bad Gateway".
std::string ReasonOf(std::string_view statusLine) {
  const size_t first = statusLine.find(' ');
  if (first == std::string_view::npos) return {};
  const size_t second = statusLine.find(' ', first + 1);
  return second == std::string_view::npos ? std::string() : OneLine(statusLine.substr(second + 1));
}

std::string StatusText(int status, std::string_view statusLine) {
  const std::string reason = ReasonOf(statusLine);
  return "HTTP " + std::to_string(status) + (reason.empty() ? "" : " " + reason);
}

bool IsWebPage(std::string_view contentType, std::string_view body) {
  return FindText(contentType, "text/html") != std::string_view::npos ||
         FindText(contentType, "application/xhtml") != std::string_view::npos ||
         (!Trim(body).empty() && !PlainReplyProblem(body).empty());
}

ImmichAlbum AlbumOf(const Json& a, std::string_view request) {
  ImmichAlbum album;
  album.id = NeededText(a, "id", request);
  album.name = Text(a, "albumName");
  if (const auto n = a.find("assetCount"); n != a.end() && n->is_number_integer())
    album.assetCount = n->get<int64_t>();
  return album;
}

// Whether the user may add to the album: its owner, or a member with the role "editor".
bool Writable(const Json& a, const std::string& userId, bool& owned) {
  std::string owner = Text(a, "ownerId");
  if (owner.empty())
    if (const auto o = a.find("owner"); o != a.end() && o->is_object()) owner = Text(*o, "id");
  owned = !userId.empty() && owner == userId;
  if (owned) return true;
  const auto users = a.find("albumUsers");
  if (users == a.end() || !users->is_array()) return false;
  for (const auto& member : *users) {
    if (!member.is_object()) continue;
    const auto user = member.find("user");
    const std::string id = user != member.end() && user->is_object() ? Text(*user, "id") : std::string();
    if (!id.empty() && id == userId) return Text(member, "role") == "editor";
  }
  return false;
}

}  // namespace

std::string PermissionPurpose(std::string_view permission) {
  for (const auto& need : kImmichNeededPermissions)
    if (permission == need.name) return need.purpose;
  return {};
}

std::vector<std::string> MissingPermissions(const std::vector<std::string>& granted) {
  std::vector<std::string> missing;
  if (std::find(granted.begin(), granted.end(), "all") != granted.end()) return missing;
  for (const auto& need : kImmichNeededPermissions)
    if (std::find(granted.begin(), granted.end(), need.name) == granted.end())
      missing.emplace_back(need.name);
  return missing;
}

std::string MissingPermissionsText(const std::vector<std::string>& missing) {
  if (missing.empty()) return {};
  std::string text =
      missing.size() == 1 ? "The API key lacks the permission " : "The API key lacks the permissions ";
  for (size_t i = 0; i < missing.size(); ++i) {
    if (i) text += i + 1 == missing.size() ? " and " : ", ";
    text += missing[i];
    if (const std::string purpose = PermissionPurpose(missing[i]); !purpose.empty())
      text += " (to " + purpose + ")";
  }
  return text + ". Give the key " + (missing.size() == 1 ? "this permission" : "these permissions") +
         " in Immich (Account Settings, API Keys) or make a new key with " +
         (missing.size() == 1 ? "it." : "them.");
}

std::string ImmichVersion::Text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

ImmichVersion ParseServerVersion(std::string_view body) {
  constexpr std::string_view request = "the server version request";
  const Json j = ParseJson(body, request);
  ImmichVersion v;
  int* parts[] = {&v.major, &v.minor, &v.patch};
  const char* names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    const auto it = j.is_object() ? j.find(names[i]) : j.end();
    if (it == j.end() || !it->is_number_integer() || it->get<int64_t>() < 0 || it->get<int64_t>() > 1000000)
      Unreadable(request,
                 std::string("it has no version number \"") + names[i] + "\" (is this an Immich server?)");
    *parts[i] = it->get<int>();
  }
  return v;
}

ImmichUser ParseUser(std::string_view body) {
  constexpr std::string_view request = "the user request";
  const Json j = ParseJson(body, request);
  if (!j.is_object()) Unreadable(request, "it is not a user");
  return ImmichUser{NeededText(j, "id", request), Text(j, "name"), Text(j, "email")};
}

std::vector<std::string> ParseKeyPermissions(std::string_view body) {
  constexpr std::string_view request = "the API key request";
  const Json j = ParseJson(body, request);
  const auto list = j.is_object() ? j.find("permissions") : j.end();
  if (list == j.end() || !list->is_array()) Unreadable(request, "it lists no permissions");
  std::vector<std::string> permissions;
  for (const auto& p : *list)
    if (p.is_string()) permissions.push_back(p.get<std::string>());
  return permissions;
}

ImmichAlbum ParseAlbum(std::string_view body, const std::string& userId) {
  constexpr std::string_view request = "the album request";
  const Json j = ParseJson(body, request);
  if (!j.is_object()) Unreadable(request, "it is not an album");
  ImmichAlbum album = AlbumOf(j, request);
  Writable(j, userId, album.owned);
  return album;
}

void AddWritableAlbums(std::string_view body, const std::string& userId, std::vector<ImmichAlbum>& into) {
  constexpr std::string_view request = "the album list";
  const Json j = ParseJson(body, request);
  if (!j.is_array()) Unreadable(request, "it is not a list");
  for (const auto& a : j) {
    if (!a.is_object()) Unreadable(request, "it holds an entry that is not an album");
    bool owned = false;
    if (!Writable(a, userId, owned)) continue;
    ImmichAlbum album = AlbumOf(a, request);
    album.owned = owned;
    if (std::none_of(into.begin(), into.end(), [&](const ImmichAlbum& x) { return x.id == album.id; }))
      into.push_back(std::move(album));
  }
}

std::vector<ImmichCheckResult> ParseBulkCheck(std::string_view body) {
  constexpr std::string_view request = "the bulk upload check";
  const Json j = ParseJson(body, request);
  const auto list = j.is_object() ? j.find("results") : j.end();
  if (list == j.end() || !list->is_array()) Unreadable(request, "it has no \"results\" list");
  std::vector<ImmichCheckResult> results;
  for (const auto& r : *list) {
    if (!r.is_object()) Unreadable(request, "it holds a result that is no object");
    ImmichCheckResult c;
    c.id = NeededText(r, "id", request);
    const std::string action = Text(r, "action");
    if (action != "accept" && action != "reject")
      Unreadable(request, "a result's action is neither accept nor reject");
    c.reason = Text(r, "reason");
    // Only a duplicate is on the server; a refused format is not, and uploading it would fail.
    c.onServer = action == "reject" && c.reason == "duplicate";
    c.assetId = Text(r, "assetId");
    if (c.onServer && c.assetId.empty()) Unreadable(request, "a duplicate comes without its asset id");
    c.inTrash = Flag(r, "isTrashed");
    results.push_back(std::move(c));
  }
  return results;
}

ImmichUploadReply ParseUploadReply(std::string_view body) {
  constexpr std::string_view request = "the upload";
  const Json j = ParseJson(body, request);
  if (!j.is_object()) Unreadable(request, "it is not an upload result");
  ImmichUploadReply reply;
  reply.assetId = NeededText(j, "id", request);
  const std::string status = Text(j, "status");
  if (status == "duplicate")
    reply.duplicate = true;
  else if (status != "created" && status != "replaced")
    Unreadable(request, "its status is neither created nor duplicate");
  return reply;
}

std::vector<ImmichAddResult> ParseAddResults(std::string_view body) {
  constexpr std::string_view request = "adding to the album";
  const Json j = ParseJson(body, request);
  if (!j.is_array()) Unreadable(request, "it is not a list");
  std::vector<ImmichAddResult> results;
  for (const auto& r : j) {
    if (!r.is_object() || !r.contains("success") || !r["success"].is_boolean())
      Unreadable(request, "it holds a result without \"success\"");
    ImmichAddResult a;
    a.assetId = NeededText(r, "id", request);
    a.error = Text(r, "error");
    // "duplicate": the asset was in the album already, which is what was wanted.
    a.inAlbum = r["success"].get<bool>() || a.error == "duplicate";
    if (a.inAlbum) a.error.clear();
    if (!a.inAlbum && a.error.empty()) a.error = "unknown";
    results.push_back(std::move(a));
  }
  return results;
}

std::string ImmichErrorMessage(std::string_view body) {
  const Json j = Json::parse(body.begin(), body.end(), nullptr, false);
  if (!j.is_discarded() && j.is_object()) {
    const auto m = j.find("message");
    if (m != j.end() && m->is_string()) return OneLine(m->get<std::string>());
    if (m != j.end() && m->is_array()) {
      std::string joined;
      for (const auto& part : *m)
        if (part.is_string()) joined += (joined.empty() ? "" : "; ") + part.get<std::string>();
      return OneLine(joined);
    }
    if (const std::string e = Text(j, "error"); !e.empty()) return OneLine(e);
  }
  return OneLine(body);
}

std::string MissingPermissionIn(std::string_view message) {
  constexpr std::string_view mark = "Missing required permission:";
  const size_t at = FindText(message, mark);
  if (at == std::string_view::npos) return {};
  std::string_view rest = message.substr(at + mark.size());
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  size_t end = 0;
  while (end < rest.size() &&
         (std::isalnum(static_cast<unsigned char>(rest[end])) || rest[end] == '.' || rest[end] == '_'))
    ++end;
  return std::string(rest.substr(0, end));
}

ImmichError ErrorOfReply(std::string_view request, int status, std::string_view statusLine,
                         std::string_view contentType, std::string_view body) {
  using Kind = ImmichError::Kind;
  const std::string what(request);
  const std::string code = StatusText(status, statusLine);
  if (status == 413)
    return ImmichError(
        Kind::BodyTooLarge,
        what +
            " failed: the server's proxy refused a file of this size: raise its body-size limit "
            "(" +
            code + "; for nginx the setting is client_max_body_size)",
        status);
  if (IsWebPage(contentType, body)) {
    const std::string behind =
        status >= 500 ? ": Immich behind it did not answer (is it running?)" : ": check the server address";
    return ImmichError(Kind::ProxyPage,
                       what + " failed: the server answered " + code +
                           " with a web page instead of Immich's reply, so a proxy or sign-in page stands in "
                           "front of Immich" +
                           behind,
                       status);
  }
  const std::string message = ImmichErrorMessage(body);
  const std::string said = message.empty() ? "" : ": " + message;
  if (status == 401)
    return ImmichError(Kind::KeyRefused,
                       what + " failed: the server refused the API key (" + code + said +
                           "). Make a new key in Immich (Account Settings, API Keys) and enter it again.",
                       status);
  if (status == 403) {
    if (std::string permission = MissingPermissionIn(message); !permission.empty()) {
      const std::string purpose = PermissionPurpose(permission);
      return ImmichError(
          Kind::PermissionMissing,
          what + " failed: the API key lacks the permission " + permission +
              (purpose.empty() ? "" : " (to " + purpose + ")") +
              ". Give the key this permission in Immich (Account Settings, API Keys) or make a "
              "new key with it.",
          status, permission);
    }
    return ImmichError(Kind::Refused, what + " was refused (" + code + said + ")", status);
  }
  if (status == 404)
    return ImmichError(Kind::NotFound, what + " failed: not found (" + code + said + ")", status);
  if (status == 429)
    return ImmichError(Kind::ServerFailed,
                       what + " failed: the server is busy (" + code + said + "); try later", status);
  if (status >= 500)
    return ImmichError(Kind::ServerFailed,
                       what + " failed: the server reported an error (" + code + said + ")", status);
  return ImmichError(Kind::Refused, what + " was refused (" + code + said + ")", status);
}

}  // namespace skylift
