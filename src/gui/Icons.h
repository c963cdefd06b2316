#pragma once
// The program's own pictures by meaning (icons.qrc).
#include "accounts/AccountList.h"

namespace skylift::gui {

// A service's picture; ServiceKind::None (the create-new entry) gives the new-account picture.
inline const char* ServiceIconPath(ServiceKind service) {
  switch (service) {
    case ServiceKind::Flickr:
      return ":/icons/flickr.svg";
    case ServiceKind::Picasa:
      return ":/icons/picasa.svg";
    case ServiceKind::Facebook:
      return ":/icons/facebook.svg";
    case ServiceKind::Immich:
      return ":/icons/immich.svg";
    default:
      return ":/icons/new-account.svg";
  }
}

}  // namespace skylift::gui
