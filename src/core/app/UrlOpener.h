#pragma once
// "Open this address in the user's browser", behind an interface so that tests and other
// platforms can stand in.
#include <chrono>
#include <string>

namespace skylift {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Starts the opening and returns without waiting for the browser; false when it could not start.
  virtual bool Open(const std::string& url) = 0;
  // Why the last Open returned false when the browser was not even tried (an unsafe runtime
  // folder, for instance); empty otherwise.
  virtual std::string LastProblem() const { return {}; }
};

// xdg-open with one argument; no shell is involved. Only http and https addresses are opened.
// A command line is readable by every local user (ps), and addresses with parameters may carry
// one-use credentials (the Google sign-in token of the album link, log-in tokens), so such an
// address never goes on one: it is written into a small forwarding page (mode 0600) in the
// user's runtime folder, and xdg-open gets the page's path. The page is removed after
// `pageLife` by a small process of its own (so also when this program ends first), and any
// page left over from an earlier run (killed, machine stopped) at the next Open or
// RemoveStaleLinkPages.
class XdgUrlOpener : public UrlOpener {
 public:
  struct Options {
    std::string program = "xdg-open";                               // found through PATH
    std::string pageFolder;                                         // empty: UserRuntimeDir()
    std::chrono::milliseconds pageLife = std::chrono::seconds(60);  // time the browser has to read it
  };
  XdgUrlOpener() = default;
  explicit XdgUrlOpener(Options options) : options_(std::move(options)) {}
  bool Open(const std::string& url) override;
  std::string LastProblem() const override { return problem_; }

 private:
  Options options_;
  std::string problem_;
};

// Whether `url` is an http or https address that may be handed to a browser.
bool IsBrowserUrl(const std::string& url);
// Whether the address has parameters (a query or a fragment), which may hold a secret.
bool UrlMayCarrySecret(const std::string& url);
// The forwarding page for an address: HTML that sends the browser on at once.
std::string ForwardingPage(const std::string& url);
// Removes forwarding pages in `folder` (empty: UserRuntimeDir()) older than `life`.
void RemoveStaleLinkPages(const std::string& folder = {},
                          std::chrono::milliseconds life = std::chrono::seconds(60));

}  // namespace skylift
