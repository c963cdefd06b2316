#pragma once
// A new album made from the window's "New album..." entry or `skylift-cli albums --create`: made
// at the current account's service and chosen as the account's album at once.
#include <stdexcept>
#include <string>

namespace skylift {

class ServiceHub;

// A name no album can take (empty once trimmed).
class AlbumNameError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct NewAlbum {
  std::string name;      // as the account now holds it
  bool existed = false;  // the account had an album of that name (without regard to case) already
};

// Makes the album (unless the account holds one of that name already: Skylift finds albums by
// name, so a second one would never be chosen) and makes it the current account's chosen album.
// Raises AlbumNameError, std::logic_error where the service makes no albums, and the service's
// errors.
NewAlbum CreateChosenAlbum(ServiceHub& hub, const std::string& name);

}  // namespace skylift
