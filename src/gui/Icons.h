#pragma once
// The program's own pictures by meaning (icons.qrc).
#include "accounts/Accounts.h"

namespace skylift::gui {

// A service's picture; any other number (the create-new entry) gives the new-account picture.
inline const char* ServiceIconPath(int service) {
  switch (service) {
    case skFlickr:
      return ":/icons/flickr.svg";
    case skPicasa:
      return ":/icons/picasa.svg";
    case skFacebook:
      return ":/icons/facebook.svg";
    default:
      return ":/icons/new-account.svg";
  }
}

}  // namespace skylift::gui
