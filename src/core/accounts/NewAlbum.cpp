#include "accounts/NewAlbum.h"

#include "accounts/ServiceHub.h"
#include "text/StrUtil.h"

namespace skylift {

NewAlbum CreateChosenAlbum(ServiceHub& hub, const std::string& name) {
  const std::string wanted = Trim(name);
  if (wanted.empty()) throw AlbumNameError("an album needs a name");
  if (!hub.CanCreateAlbum()) throw std::logic_error("this service cannot create albums");
  Account current;
  hub.GetCurrentAccount(current);
  NewAlbum out;
  for (const auto& line : current.albums)
    if (SameText(AlbumLineName(line), wanted)) {
      out.name = std::string(AlbumLineName(line));
      out.existed = true;
    }
  if (!out.existed) out.name = hub.CreateAlbum(wanted);
  hub.Accounts().SetDefaultAlbum(out.name);
  return out;
}

}  // namespace skylift
