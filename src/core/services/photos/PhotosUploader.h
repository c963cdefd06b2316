#pragma once
// A run of files to Google Photos: the bytes go up on a few workers at once, while the photos
// are made by mediaItems:batchCreate one call at a time (Google takes only one such call per
// user at once), each with up to 50 upload tokens, or with what is ready when the uploads end.
// Each item's status maps back to its file, so a partial failure fails only those files.
//
// The daily quota, a sign-in that is no longer accepted, or an abort stop the run: files not
// yet made are reported with the reason, and nothing more is sent.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "services/photos/PhotosLibrary.h"

namespace skylift {

struct PhotosUploadFile {
  std::string path;         // what is sent (the queued file or its converted copy)
  std::string fileName;     // the name Google shows
  std::string description;  // cut to Google's limit when sent
};

struct PhotosUploadResult {
  enum class State {
    Created,  // the photo is in the library (and the album)
    Failed,   // refused before sending, the bytes failed, or Google did not make it
    NotSent,  // the run stopped before its turn
  };
  State state = State::NotSent;
  std::string mediaItemId;
  std::string message;  // why it failed or was not sent
};

struct PhotosRunSummary {
  std::vector<PhotosUploadResult> files;  // in the order given
  std::string stopReason;                 // empty when the run went to its end
  int created = 0;
  int failed = 0;
  int notSent = 0;
};

class PhotosUploader {
 public:
  struct Options {
    int workers = 3;                     // byte uploads at once, 1 to 8
    size_t batchSize = kPhotosMaxBatch;  // tokens per batchCreate call, at most 50
    std::string albumId;                 // empty: the library without an album
  };

  PhotosUploader(PhotosLibrary& library, Options options);

  // Told when a file's outcome is known (on the calling thread), and of bytes under way (any
  // worker: total bytes of the run that the server has so far).
  std::function<void(size_t index, const PhotosUploadResult&)> OnFileDone;
  std::function<void(uint64_t sent, uint64_t total)> OnBytes;

  // Sends the files; returns when every file has its outcome. Errors of single files are in the
  // results; the run's own stop is in stopReason.
  PhotosRunSummary Run(const std::vector<PhotosUploadFile>& files);

 private:
  PhotosLibrary& library_;
  Options options_;
};

}  // namespace skylift
