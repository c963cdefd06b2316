#pragma once
// A small request object for the album feed: splits a URL into its parts, sends one request with
// a chosen verb and extra header lines, and hands back the reply body as text. It never throws:
// every failure ends in an empty reply. Agent name "GoogleApi"; no Accept header; the URL's query
// goes out both in the address and as the request's body, as the feed requests always did.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/HttpClient.h"

namespace skylift {

// The URL made safe to send: white space at both ends dropped, a scheme-only authority given its
// "/" path, and every byte that may not stand in a URL written as %XX (upper-case hex): control
// bytes, blanks, bytes >= 0x80, " < > \ ^ ` { | } and a "%" that does not start an escape. Dot
// segments and existing escapes stay. Empty when `url` is empty.
std::string CanonicalizeUrl(std::string_view url);

// Error numbers of a URL that cannot be split, as the window reports them.
constexpr int kSenderInvalidUrl = 12005;
constexpr int kSenderUnknownScheme = 12006;

class HttpSender {
 public:
  // A URL that cannot be split: caption and text for the window to show later.
  using SenderErrorHandler = std::function<void(const std::string& caption, const std::string& text)>;

  explicit HttpSender(HttpClientOptions options = {});

  // Set by the caller before Request.
  std::vector<std::string> headers;  // "Name: value" lines
  std::string method;                // HTTP verb; empty means GET

  // Filled by CrackUrl.
  std::string scheme;     // "HTTP", "HTTPS", "FTP", "FILE" or "MAILTO"
  int port = 0;           // the URL's port, or the scheme's default
  std::string host;       // host as written, with ":port" when the URL gives one
  std::string path;       // from the path to the end (path and query)
  std::string extraInfo;  // the query with its "?" (and any fragment)

  // CrackUrl, then SendRequest; empty when the URL cannot be split or names a scheme other than
  // those above, and on every failure of the exchange. An HTTP error status is not a failure:
  // its body is returned like any other.
  std::string Request(const std::string& url);
  // Splits the canonical form of `url` into the fields. False when it cannot be split: then
  // OnError gets ("Ошибка", "Ошибка WinInet #<number>") and the fields keep their values.
  bool CrackUrl(const std::string& url);
  // Sends method to scheme://host path with headers and extraInfo as body; the reply text.
  std::string SendRequest();

  SenderErrorHandler OnError;

  // Why the last SendRequest gave an empty reply (empty when it did not fail); no URL query in it.
  const std::string& LastError() const { return lastError_; }
  // The HTTP status of the last answer (200 for any success); 0 when none arrived.
  int LastStatus() const { return lastStatus_; }
  HttpClientOptions& options() { return options_; }
  // The abort the requests obey (shared with the owner's HTTP client); none: each request has
  // its own, which nothing sets.
  void SetAbortSignal(std::shared_ptr<AbortSignal> signal) { abortSignal_ = std::move(signal); }
  // The last SendRequest failed because it was aborted.
  bool LastAborted() const { return lastAborted_; }

 private:
  void ReportSplitError(int number);

  HttpClientOptions options_;
  std::shared_ptr<AbortSignal> abortSignal_;
  bool lastAborted_ = false;
  bool schemeNamed_ = false;  // the last CrackUrl named the scheme it found
  std::string lastError_;
  int lastStatus_ = 0;
};

}  // namespace skylift
