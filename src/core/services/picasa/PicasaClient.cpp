#include "services/picasa/PicasaClient.h"

#include <sstream>

#include "net/HttpClient.h"
#include "net/UrlCode.h"
#include "net/XmlScanner.h"
#include "services/ReplyCheck.h"
#include "services/picasa/GoogleClient.h"
#include "services/picasa/PicasaUploadBody.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

// One path segment: what would end the segment or start a query or fragment is escaped, so
// that a value from an account or an answer stays inside its segment. Plain ids and addresses
// pass unchanged.
std::string EncodePathSegment(std::string_view value) { return PercentEncode(value, "-._~!$&'()*+,;=:@"); }

// The first line of an error page, fit to stand in a message: printable ASCII, not too long.
std::string FirstLineOf(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, text.find_first_of("\r\n"))) {
    if (out.size() >= 200) {
      out += "...";
      break;
    }
    out += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return Trim(out);
}

bool AtText(const XmlScanner& x) {
  return x.CurPartType() == XmlPartType::Content || x.CurPartType() == XmlPartType::CData;
}

// The text between the first "/" after `from` and the next "/" (or the end); false without a "/".
bool SegmentAfter(const std::string& text, size_t from, std::string& segment) {
  const size_t slash = text.find('/', from);
  if (slash == std::string::npos) return false;
  const size_t end = text.find('/', slash + 1);
  segment = text.substr(slash + 1, end == std::string::npos ? std::string::npos : end - slash - 1);
  return true;
}

}  // namespace

std::string AlbumIdFromEntryId(std::string_view text) {
  static constexpr std::string_view kWord = "albumid";
  const size_t at = text.find(kWord);
  if (at == std::string_view::npos) return {};
  const size_t start = at + kWord.size() + 1;  // the word and the one separator after it
  if (start >= text.size()) return {};
  const std::string_view id = text.substr(start);
  if (id == "default") return {};
  return std::string(id);
}

std::vector<std::string> ParseAlbumFeed(std::string_view feed) {
  std::vector<std::string> lines;
  XmlScanner x(feed);
  x.SetNormalize(true);
  std::string pending;
  while (x.Scan()) {
    if (!AtText(x)) continue;
    if (x.CurName() == "id") {
      std::string candidate = AlbumIdFromEntryId(x.CurContent());
      if (!candidate.empty()) pending = std::move(candidate);
    } else if (x.CurName() == "title") {
      if (!pending.empty() && !x.CurContent().empty()) {
        lines.push_back(x.CurContent() + "=" + pending);
        pending.clear();
      }
    }
  }
  return lines;
}

void SplitStatus(std::string_view message, std::string& status, std::string& reason) {
  status.clear();
  reason.clear();
  const size_t first = message.find(' ');
  if (first == std::string_view::npos) return;
  const size_t second = message.find(' ', first + 1);
  if (second == std::string_view::npos) {
    status.assign(message.substr(first + 1));
    return;
  }
  status.assign(message.substr(first + 1, second - first - 1));
  reason.assign(message.substr(second + 1));
}

bool UploadFailureIsSuccess(std::string_view message) {
  std::string status, reason;
  SplitStatus(message, status, reason);
  return status == "201" || message.find("Gracefully") != std::string_view::npos;
}

PicasaClient::PicasaClient(GoogleClient& api, HttpClient& http)
    : sender_(std::make_unique<HttpSender>(api.Config().HttpOptions())), http_(http), api_(api) {
  // An abort of the session reaches the album feed as it reaches the uploads.
  sender_->SetAbortSignal(http_.abortSignal());
}

std::string PicasaClient::AlbumFeedUrl() const {
  return api_.PicasaHost() + "/data/feed/api/user/" + EncodePathSegment(api_.Email());
}

std::string PicasaClient::UploadUrl() const {
  return api_.PicasaHost() + "/data/feed/api/user/default/albumid/" +
         (albumId_.empty() ? std::string("default") : EncodePathSegment(albumId_));
}

std::vector<std::string> PicasaClient::GetAlbums() {
  sender_->method = "GET";
  sender_->headers = {"GData-Version: 2", "Authorization: GoogleLogin auth=" + api_.Auth()};
  const std::string reply = sender_->Request(AlbumFeedUrl());
  // A feed that did not come, or is not a feed, is an error: read as an account without albums
  // it would send the photos to the default album.
  const int status = sender_->LastStatus();
  if (status == 0) {
    const std::string text =
        sender_->LastAborted()
            ? std::string("The album list request was aborted")
            : "The album list could not be fetched: " +
                  (sender_->LastError().empty() ? std::string("no answer") : sender_->LastError());
    ReportError("", text);
    throw GoogleError(text, GoogleError::Kind::NoAnswer);
  }
  if (status < 200 || status > 299) {
    const std::string said = FirstLineOf(reply);
    const std::string text = said.empty() ? std::string("The album list request was refused") : said;
    ReportError(std::to_string(status), text);
    throw GoogleError(std::to_string(status) + " " + text, status == 401 || status == 403
                                                               ? GoogleError::Kind::Refused
                                                               : GoogleError::Kind::ServiceFailed);
  }
  if (const std::string problem = XmlReplyProblem(reply, {"feed"}); !problem.empty()) {
    const std::string text = UnreadableReplyText("the album list request", problem);
    ReportError("", text);
    throw UnreadableReplyError(text);
  }
  return ParseAlbumFeed(reply);
}

void PicasaClient::ReportError(const std::string& code, const std::string& msg) {
  if (api_.OnError) api_.OnError(code, msg);
}

bool PicasaClient::Upload(const std::string& fileName, const std::string& title, const std::string& summary) {
  PicasaUploadBody body;
  std::ostringstream reply;
  // These settings belong to this request only; the client's defaults hold again afterwards,
  // whatever happens.
  HttpRequestOptions request;
  request.extraHeaders = {"Authorization: GoogleLogin auth=" + api_.Auth(), "MIME-Version: 1.0"};
  request.connection = "Close";
  request.userAgent = std::string();
  request.accept = std::string();

  body.AddEntry(title, summary);
  body.AddFile(fileName, "image/jpeg");  // a file that cannot be opened goes to the caller

  std::string answer;
  try {
    http_.PostStream(UploadUrl(), body, body.ContentType(), reply, request);
    answer = reply.str();
    // A reply that is not the photo's entry leaves it open whether the photo arrived: the
    // file is not marked as sent.
    if (const std::string problem = XmlReplyProblem(answer, {"entry"}); !problem.empty()) {
      const std::string text = UnreadableReplyText("the upload", problem);
      ReportError("", text);
      throw UnreadableReplyError(text);
    }
  } catch (const HttpStatusError& e) {
    if (!UploadFailureIsSuccess(e.what())) {
      std::string status, reason;
      SplitStatus(e.what(), status, reason);
      ReportError(status, reason);
      throw;
    }
    answer = e.body();
  } catch (const HttpTransportError& e) {
    // No status line to split: a failure of the connection itself.
    if (!UploadFailureIsSuccess(e.what())) {
      ReportError("", e.what());
      throw;
    }
    answer = reply.str();
  }
  ParseUploadReply(answer);
  return true;
}

void PicasaClient::ParseUploadReply(std::string_view text) {
  XmlScanner x(text);
  x.SetNormalize(true);
  while (x.Scan()) {
    if (!AtText(x) || x.CurName() != "id") continue;
    const std::string& id = x.CurContent();
    std::string segment;
    if (const size_t at = id.find("user"); at != std::string::npos && SegmentAfter(id, at + 4, segment))
      userName_ = segment;
    if (const size_t at = id.find("photoid"); at != std::string::npos && SegmentAfter(id, at + 7, segment))
      photoId_ = segment;
  }
}

std::string PicasaClient::IssueAuthToken() {
  try {
    int status = 0;
    std::string reply = api_.PostAccounts("accounts/IssueAuthToken?SID=" + EncodeQueryValue(api_.SID()) +
                                              "&LSID=" + EncodeQueryValue(api_.LSID()) + "&service=gaia",
                                          &status);
    // An error answer is no token.
    if (status < 200 || status > 299) return {};
    return reply;
  } catch (...) {
    return {};
  }
}

std::string PicasaClient::GetAlbumLink() {
  std::string token = IssueAuthToken();
  // A cancelled run opens no page: the user asked everything to stop.
  if (token.empty() && http_.Aborted()) return {};
  if (!token.empty()) token.pop_back();  // the line end after the token
  // Values from answers are encoded so that none can add a parameter; user name and photo id
  // twice, as they sit in the query of an address that is itself a query value.
  auto inner = [](const std::string& v) { return EncodeQueryValue(EncodeQueryValue(v)); };
  return api_.AccountsHost() + "/accounts/TokenAuth?auth=" + EncodeQueryValue(token) +
         "&service=lh2&source=CorvaneLumivault&continue=" + api_.PicasaHost() + "/lh/sredir%3Funame%3D" +
         inner(userName_) + "%26target%3DPHOTO%26id%3D" + inner(photoId_);
}

}  // namespace skylift
