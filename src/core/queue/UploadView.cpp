#include "queue/UploadView.h"

namespace skylift {

const char* FileStateName(FileState state) {
  switch (state) {
    case FileState::Waiting:
      return "waiting";
    case FileState::Preparing:
      return "preparing";
    case FileState::Sending:
      return "sending";
    case FileState::Retrying:
      return "retrying";
    case FileState::Uploaded:
      return "uploaded";
    case FileState::AlreadyUploaded:
      return "already uploaded";
    case FileState::Failed:
      return "failed";
    case FileState::Skipped:
      return "skipped";
  }
  return "unknown";
}

}  // namespace skylift
