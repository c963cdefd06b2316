// One Google Photos run for bench/google-photos.sh: signs in to the sandbox (which approves at
// once), then sends every picture of a folder with PhotosUploader and prints one line:
//   seconds bytes created peak_rss_MB
// Only the run is timed, not the sign-in.
//   google_photos_driver OAUTH_URL LIBRARY_URL FOLDER WORKERS
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <iostream>

#include "app/UrlOpener.h"
#include "net/HttpClient.h"
#include "services/photos/GoogleOAuth.h"
#include "services/photos/PhotosLibrary.h"
#include "services/photos/PhotosUploader.h"

namespace {

using namespace skylift;

// Follows the authorization page's redirect back to the loopback listener, as a browser would.
class FollowingOpener : public UrlOpener {
 public:
  bool Open(const std::string& url) override {
    visit_ = std::async(std::launch::async, [url] {
      HttpClient http;
      HttpHeaders headers;
      HttpRequestOptions o;
      o.replyHeaders = &headers;
      try {
        http.Get(url, o);
      } catch (const HttpStatusError& e) {
        const std::string to = e.Header("Location");
        if (!to.empty()) http.Get(to);
      }
    });
    return true;
  }
  ~FollowingOpener() override {
    if (visit_.valid()) visit_.wait();
  }

 private:
  std::future<void> visit_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: google_photos_driver OAUTH_URL LIBRARY_URL FOLDER WORKERS\n";
    return 2;
  }
  try {
    GoogleSignIn::Options so;
    so.client = {"sandbox-google-client.apps.googleusercontent.com", "sandbox-google-secret", argv[1],
                 argv[1]};
    GoogleSignIn auth(so);
    FollowingOpener opener;
    auth.SignIn(opener);

    PhotosLibrary::Options lo;
    lo.libraryHost = argv[2];
    PhotosLibrary library(lo, auth);
    std::vector<PhotosUploadFile> files;
    for (const auto& e : std::filesystem::directory_iterator(argv[3]))
      if (e.is_regular_file())
        files.push_back({e.path().string(), e.path().filename().string(), e.path().filename().string(), {}});
    std::sort(files.begin(), files.end(),
              [](const PhotosUploadFile& a, const PhotosUploadFile& b) { return a.path < b.path; });
    uint64_t bytes = 0;
    for (const auto& f : files) bytes += std::filesystem::file_size(f.path);

    PhotosUploader uploader(library, {std::atoi(argv[4]), kPhotosMaxBatch, ""});
    const auto start = std::chrono::steady_clock::now();
    const PhotosRunSummary summary = uploader.Run(files);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!summary.stopReason.empty()) std::cerr << "stopped: " << summary.stopReason << "\n";
    for (const auto& f : summary.files)
      if (f.state != PhotosUploadResult::State::Created) std::cerr << "failed: " << f.message << "\n";
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.3f %llu %d %.1f\n", seconds, static_cast<unsigned long long>(bytes), summary.created,
                usage.ru_maxrss / 1024.0);
    return summary.created == static_cast<int>(files.size()) ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "google_photos_driver: " << e.what() << "\n";
    return 1;
  }
}
