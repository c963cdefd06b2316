#pragma once
// Files to Google Photos: the bytes go up on a few workers at once, while the photos are made by
// mediaItems:batchCreate one call at a time (Google takes only one such call per user at once),
// each with up to 50 upload tokens of one album, or with what is ready once no upload is under
// way. Each item's status maps back to its file, so a partial failure fails only those files.
//
// Files are handed over one by one (Submit) and their outcomes taken back in any order
// (Collect), so that a run can keep the workers busy while it prepares the next files; Run does
// both for a list given at once.
//
// The daily quota, a sign-in that is no longer accepted, or an abort stop the run: files not
// yet made are reported with the reason, and nothing more is sent until ClearStop.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "services/photos/PhotosLibrary.h"

namespace skylift {

struct PhotosUploadFile {
  std::string path;         // what is sent (the queued file or its converted copy)
  std::string fileName;     // the name Google shows
  std::string description;  // cut to Google's limit when sent
  std::string albumId;      // empty: the library without an album (Submit; Run uses its options')
};

struct PhotosUploadResult {
  enum class State {
    Created,  // the photo is in the library (and the album)
    Failed,   // refused before sending, the bytes failed, or Google did not make it
    NotSent,  // the run stopped before its turn
  };
  State state = State::NotSent;
  std::string mediaItemId;
  std::string productUrl;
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
    std::string albumId;                 // Run's album; empty: the library without an album
  };

  PhotosUploader(PhotosLibrary& library, Options options);
  // Files not begun are dropped; uploads under way are waited for (abort them first).
  ~PhotosUploader();
  PhotosUploader(const PhotosUploader&) = delete;
  PhotosUploader& operator=(const PhotosUploader&) = delete;

  // Told of bytes under way, on the thread that waits in Collect (a few times a second): bytes
  // the server has of the files handed over since nothing was outstanding, and their total.
  std::function<void(uint64_t sent, uint64_t total)> OnBytes;

  // Hands a file over; its bytes go as soon as a worker is free. A file Google would refuse, or
  // any file once the run has stopped, is done at once (no byte sent).
  void Submit(uint64_t id, const PhotosUploadFile& file);
  // What became of files handed over, in any order: waits until at least one is done (`flush`:
  // until every one is), making the photos of the files whose bytes are up on this thread.
  std::vector<std::pair<uint64_t, PhotosUploadResult>> Collect(bool flush);
  // Files handed over whose outcome was not collected yet.
  size_t Outstanding() const;
  // Why the run stopped; empty while it goes on. ClearStop lets the next files go again (once
  // nothing is outstanding).
  std::string StopReason() const;
  void ClearStop();

  // Sends a list given at once (into the options' album) and returns when every file has its
  // outcome; OnFileDone is told each outcome on the calling thread as it is known. Nothing else
  // may be outstanding meanwhile.
  PhotosRunSummary Run(const std::vector<PhotosUploadFile>& files);
  std::function<void(size_t index, const PhotosUploadResult&)> OnFileDone;

 private:
  struct Item {
    uint64_t id = 0;
    PhotosUploadFile file;
    uint64_t size = 0;
    uint64_t sent = 0;
    std::string token;
  };
  void Worker();
  void Halt(const std::string& reason);  // lock held
  void StartWorker();                    // lock held
  // One batchCreate of ready items of the first one's album (lock held; released meanwhile).
  void MakePhotos(std::unique_lock<std::mutex>& lock);

  PhotosLibrary& library_;
  Options options_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::thread> threads_;
  bool shutdown_ = false;
  bool stopped_ = false;
  std::string stopReason_;
  size_t outstanding_ = 0;
  int uploading_ = 0;
  std::deque<Item> pending_;  // bytes not begun
  std::deque<Item> ready_;    // bytes up, photo not made yet
  std::vector<std::pair<uint64_t, PhotosUploadResult>> done_;
  // Bytes of the files handed over since nothing was outstanding.
  uint64_t sentTotal_ = 0, sizeTotal_ = 0;
};

}  // namespace skylift
