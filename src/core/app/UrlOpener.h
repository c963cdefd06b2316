#pragma once
// "Open this address in the user's browser", behind an interface so that tests and other
// platforms can stand in.
#include <string>

namespace skylift {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Starts the opening and returns without waiting for the browser; false when it could not start.
  virtual bool Open(const std::string& url) = 0;
};

// xdg-open with the address as one argument; no shell is involved. Only http and https
// addresses are opened.
class XdgUrlOpener : public UrlOpener {
 public:
  bool Open(const std::string& url) override;
};

// Whether `url` is an http or https address that may be handed to a browser.
bool IsBrowserUrl(const std::string& url);

}  // namespace skylift
