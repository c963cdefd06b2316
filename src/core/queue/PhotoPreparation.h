#pragma once
// One photo made ready for its upload on a preparing worker: its metadata read (file and
// sidecars), the picture converted where needed, the metadata the sent bytes may carry written
// (a converted copy keeps what still describes it; with the location switch on, a file sent at
// its original size goes as a copy whose picture bytes are untouched), and the fields that
// travel beside the bytes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "accounts/ServiceSession.h"
#include "imaging/Conversion.h"
#include "queue/PhotoDetails.h"
#include "queue/PhotoEdits.h"

namespace skylift {

// One queued photo as the preparation needs it.
struct PrepareEntry {
  std::string path;      // the queued file
  std::string fileName;  // the name it is queued under (for the title)
  PhotoEdits edits;
};

// Copies made for one upload beside the bytes to send (a copy that keeps the original's name,
// a sidecar without location). They are removed when the last PreparedUpload that holds them
// goes: keep it until its bytes and sidecar have been sent.
class PreparedCopies {
 public:
  PreparedCopies() = default;
  ~PreparedCopies();
  PreparedCopies(const PreparedCopies&) = delete;
  PreparedCopies& operator=(const PreparedCopies&) = delete;
  void AddFolder(std::string folder) { folders_.push_back(std::move(folder)); }

 private:
  std::vector<std::string> folders_;
};

struct PreparedUpload {
  // The bytes to send: the queued file itself, or a copy the caller deletes after the upload
  // (a converted JPEG, or a copy in a folder of its own that `copies` removes). Empty when the
  // file cannot be prepared; `error` says why.
  std::string path;
  std::string error;
  PhotoFields fields;
  std::vector<std::string> warnings;  // damaged metadata and the like: the file still goes
  std::shared_ptr<PreparedCopies> copies;
};

// Prepares one photo. Never throws. Safe from several threads at once.
PreparedUpload PreparePhoto(const PrepareEntry& entry, int32_t sizeChoice, const PhotoOptions& options,
                            const ImageFactory& factory = {});

}  // namespace skylift
