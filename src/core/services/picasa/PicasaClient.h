#pragma once
// The Picasa Web Albums work of the Google client: the album feed, the photo upload as a
// multipart/related request with an Atom entry, and the browser address that opens the last
// uploaded photo with the account already signed in.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/picasa/HttpSender.h"

namespace skylift {

class HttpClient;
class GoogleClient;

// The album id in an entry id: the text after "albumid" and the one separator that follows it;
// empty without "albumid" and for the "default" album.
std::string AlbumIdFromEntryId(std::string_view text);
// The album lines (title "=" album id) of an album feed, in feed order. Ids come from "id"
// elements, titles from the next non-empty "title"; element names match exactly.
std::vector<std::string> ParseAlbumFeed(std::string_view feed);
// A status line split at blanks: the text between the first and the second blank is the status,
// everything after the second the reason; empty where a part is missing.
void SplitStatus(std::string_view message, std::string& status, std::string& reason);
// Whether a failed upload's message still means the photo arrived: status "201", or the server
// closed the connection after its answer ("Gracefully").
bool UploadFailureIsSuccess(std::string_view message);

class PicasaClient {
 public:
  // `api` owns this object; `http` is its HTTP client, used for uploads.
  PicasaClient(GoogleClient& api, HttpClient& http);

  // The album lines of the account's feed. A feed that does not arrive, is refused or cannot be
  // read is reported and raised (GoogleError, UnreadableReplyError).
  std::vector<std::string> GetAlbums();
  // Sends one photo to the album albumId_ ("default" when empty). True when no exception
  // escaped; an upload the service refused, or whose reply cannot be read, is reported and
  // raised.
  bool Upload(const std::string& fileName, const std::string& title, const std::string& summary = {});
  // The TokenAuth address that signs the browser in and leads it to the last uploaded photo;
  // empty when the token request was aborted.
  std::string GetAlbumLink();
  // A sign-in token for the browser (with the line end the service puts after it); empty when
  // the request fails.
  std::string IssueAuthToken();
  void ReportError(const std::string& code, const std::string& msg);
  // Takes user name and photo id from the "id" elements of an upload answer.
  void ParseUploadReply(std::string_view text);

  void SetAlbumId(const std::string& albumId) { albumId_ = albumId; }
  const std::string& AlbumId() const { return albumId_; }
  const std::string& UserName() const { return userName_; }
  const std::string& PhotoId() const { return photoId_; }
  HttpSender& Sender() { return *sender_; }

  std::string AlbumFeedUrl() const;
  std::string UploadUrl() const;

 private:
  std::unique_ptr<HttpSender> sender_;
  HttpClient& http_;
  GoogleClient& api_;
  std::string albumId_ = "default";
  std::string userName_;
  std::string photoId_;
};

}  // namespace skylift
