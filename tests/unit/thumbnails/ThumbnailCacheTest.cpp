// The list's pictures: made for what is wanted now, kept in memory and on disk, and an entry
// that no longer matches its file (edited, cut) never shown.
#include "imaging/ThumbnailCache.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "TempDir.h"

namespace skylift {
namespace {

namespace fs = std::filesystem;

// A maker that paints every pixel with the file's first byte, counts its calls and can be held
// until the test lets it go.
struct FakeMaker {
  std::atomic<int> calls{0};
  std::atomic<int> entered{0};
  std::mutex gate;
  ThumbnailCache::Maker Make() {
    return [this](const std::string& path, int32_t side) -> std::optional<RgbaBitmap> {
      ++entered;
      std::lock_guard hold(gate);
      ++calls;
      std::ifstream in(path, std::ios::binary);
      const int first = in.get();
      if (first == EOF || first == 'x') return std::nullopt;  // "no picture"
      RgbaBitmap b(side, side);
      std::fill(b.pixels.begin(), b.pixels.end(), static_cast<uint8_t>(first));
      return b;
    };
  }
};

struct Ready {
  std::mutex m;
  std::vector<std::string> paths;
  ThumbnailCache::Ready Hook() {
    return [this](const std::string& p) {
      std::lock_guard l(m);
      paths.push_back(p);
    };
  }
};

ThumbnailCache::Options Opts(int32_t side, std::string disk = {}, ThumbnailCache::Maker make = {}) {
  ThumbnailCache::Options o;
  o.side = side;
  o.diskFolder = std::move(disk);
  o.make = std::move(make);
  return o;
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

size_t Entries(const std::string& folder) {
  size_t n = 0;
  if (fs::exists(folder))
    for (const auto& e : fs::directory_iterator(folder)) n += e.path().extension() == ".rgba";
  return n;
}

TEST(ThumbnailCache, MadeOnceKeptOnDiskAndRemadeWhenTheFileChanges) {
  test::TempDir dir;
  const std::string disk = dir.file("cache");
  const std::string a = dir.file("a.jpg"), b = dir.file("b.jpg"), none = dir.file("notes.jpg");
  Write(a, "A");
  Write(b, "B");
  Write(none, "x");
  FakeMaker maker;
  {
    Ready ready;
    ThumbnailCache cache(Opts(8, disk, maker.Make()), ready.Hook());
    EXPECT_FALSE(cache.Find(a).known);
    cache.Want({a, b, none, dir.file("gone.jpg")});
    cache.WaitIdle();
    const auto found = cache.Find(a);
    ASSERT_TRUE(found.known && found.picture);
    EXPECT_EQ(found.picture->pixels[0], 'A');
    EXPECT_TRUE(cache.Find(none).known);
    EXPECT_FALSE(cache.Find(none).picture);  // tried, no picture: not tried again
    EXPECT_FALSE(cache.Find(dir.file("gone.jpg")).picture);
    cache.Want({a, none});
    cache.WaitIdle();
    EXPECT_EQ(maker.calls.load(), 3);  // a, b, none; the missing file never reached the maker
    std::lock_guard l(ready.m);
    EXPECT_EQ(std::set<std::string>(ready.paths.begin(), ready.paths.end()).size(), 4u);
  }
  EXPECT_EQ(Entries(disk), 2u);  // pictures only
  EXPECT_EQ(fs::status(disk).permissions() & fs::perms::all, fs::perms::owner_all);

  // The next start reads them from disk; a file changed meanwhile is made again.
  Write(b, "C");
  struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, b.c_str(), later, 0), 0);
  {
    Ready ready;
    ThumbnailCache cache(Opts(8, disk, maker.Make()), ready.Hook());
    cache.Want({a, b});
    cache.WaitIdle();
    EXPECT_EQ(cache.Find(b).picture->pixels[0], 'C');
    EXPECT_EQ(cache.Made().fromDisk, 1u);
    EXPECT_EQ(cache.Made().made, 1u);
  }
  // A cut entry is no picture: made again.
  for (const auto& e : fs::directory_iterator(disk)) fs::resize_file(e.path(), 10);
  {
    Ready ready;
    ThumbnailCache cache(Opts(8, disk, maker.Make()), ready.Hook());
    cache.Want({a});
    cache.WaitIdle();
    EXPECT_EQ(cache.Find(a).picture->pixels[0], 'A');
    EXPECT_EQ(cache.Made().made, 1u);
  }
}

// What scrolled away before a worker took it is not made; memory keeps the most recently used.
TEST(ThumbnailCache, OnlyWhatIsWantedNowIsMadeAndMemoryIsBounded) {
  test::TempDir dir;
  std::vector<std::string> files;
  for (int i = 0; i < 20; ++i) {
    files.push_back(dir.file("f" + std::to_string(i) + ".jpg"));
    Write(files.back(), std::string(1, static_cast<char>('a' + i)));
  }
  FakeMaker maker;
  Ready ready;
  ThumbnailCache::Options o = Opts(4, {}, maker.Make());
  o.memoryEntries = 5;
  o.workers = 1;
  ThumbnailCache cache(o, ready.Hook());
  {
    std::lock_guard hold(maker.gate);  // the worker stops in the first file
    cache.Want(files);
    while (maker.entered.load() == 0) std::this_thread::yield();
    cache.Want({files[18], files[19]});  // the list scrolled meanwhile
  }
  cache.WaitIdle();
  EXPECT_EQ(maker.calls.load(), 3);  // the one under way, then the two wanted now
  // Paused (an upload run converts), nothing new is made; resumed, what is wanted then is.
  cache.Pause(true);
  cache.Want({files[17]});
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(maker.calls.load(), 3);
  cache.Pause(false);
  cache.WaitIdle();
  EXPECT_EQ(maker.calls.load(), 4);
  EXPECT_TRUE(cache.Find(files[19]).picture);
  for (int i = 0; i < 10; ++i) cache.Want({files[static_cast<size_t>(i)]});
  cache.WaitIdle();
  size_t inMemory = 0;
  for (const auto& f : files) inMemory += cache.Find(f).known;
  EXPECT_EQ(inMemory, 5u);
}

TEST(ThumbnailCache, DiskIsKeptToItsCountLeastRecentlyUsedFirst) {
  test::TempDir dir;
  const std::string disk = dir.file("cache");
  fs::create_directories(disk);
  for (int i = 0; i < 10; ++i) {
    const std::string entry = disk + "/" + std::to_string(i) + ".rgba";
    Write(entry, std::string(16, 'p'));
    struct timespec t[2] = {{0, UTIME_OMIT}, {1000000000 + i, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, entry.c_str(), t, 0), 0);
  }
  Write(disk + "/old.rgba.tmp-1", "left by a writer that died");
  struct timespec old[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (disk + "/old.rgba.tmp-1").c_str(), old, 0), 0);
  FakeMaker maker;
  {
    ThumbnailCache::Options o = Opts(2, disk, maker.Make());
    o.diskEntries = 5;
    ThumbnailCache cache(o, nullptr);
    cache.Want({});
    cache.WaitIdle();
  }
  // The workers start by pruning; down to four fifths of the count, the newest kept.
  EXPECT_EQ(Entries(disk), 4u);
  for (int i = 6; i < 10; ++i) EXPECT_TRUE(fs::exists(disk + "/" + std::to_string(i) + ".rgba")) << i;
  EXPECT_FALSE(fs::exists(disk + "/old.rgba.tmp-1"));
}

TEST(ThumbnailCache, RealPicturesThroughTheImagingLayer) {
  test::TempDir dir;
  ThumbnailCache cache(Opts(32, dir.file("cache")), nullptr);
  const std::string jpeg = SKYLIFT_SOURCE_DIR "/samples/meadow-1200x800.jpg";
  const std::string text = dir.write("notes.jpg", "not a picture");
  cache.Want({jpeg, text});
  cache.WaitIdle();
  const auto pic = cache.Find(jpeg).picture;
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->width, 32);
  EXPECT_EQ(pic->pixels[(16 * 32 + 16) * 4 + 3], 255);  // opaque in the middle
  EXPECT_EQ(pic->pixels[3], 0);                         // a 3:2 picture leaves the top row clear
  EXPECT_TRUE(cache.Find(text).known);
  EXPECT_FALSE(cache.Find(text).picture);
}

}  // namespace
}  // namespace skylift
