// The file test: answered from the file's first bytes, whatever its name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "SampleImages.h"
#include "TempDir.h"
#include "imaging/ImageFormat.h"
#include "imaging/ImageFile.h"
#include "imaging/ImageSession.h"

namespace skylift {
namespace {

TEST(ImageFormat, Signatures) {
  using F = ImageFormat;
  struct Case {
    const char* name;
    std::string bytes;
    F format;
  } cases[] = {
      {"jpeg", std::string("\xFF\xD8\xFF\xE0", 4), F::Jpeg},
      {"png", "\x89PNG\r\n\x1A\n....", F::Png},
      {"gif", "GIF89a....", F::Gif},
      {"tiff le", std::string("II*\0\x08\0\0\0", 8), F::Tiff},
      {"tiff be", std::string("MM\0*\0\0\0\x08", 8), F::Tiff},
      {"bigtiff", std::string("II+\0\x08\0\0\0", 8), F::Tiff},
      {"cr2", std::string("II*\0\x10\0\0\0CR\x02\0", 12), F::CameraRaw},
      {"orf", std::string("IIRO\x08\0\0\0", 8), F::CameraRaw},
      {"rw2", std::string("IIU\0\x08\0\0\0", 8), F::CameraRaw},
      {"raf", "FUJIFILMCCD-RAW 0201", F::CameraRaw},
      {"crw", std::string("II\x1A\0\0\0HEAPCCDR", 14), F::CameraRaw},
      {"cr3",
       std::string("\0\0\0\x18"
                   "ftypcrx \0\0\0\x01"
                   "crx isom",
                   24),
       F::CameraRaw},
      {"heic",
       std::string("\0\0\0\x18"
                   "ftypheic\0\0\0\0"
                   "mif1heic",
                   24),
       F::Heif},
      {"avif by compatible brand",
       std::string("\0\0\0\x1C"
                   "ftypxxxx\0\0\0\0"
                   "mif1avifmiaf",
                   28),
       F::Heif},
      {"mp4 is no image",
       std::string("\0\0\0\x18"
                   "ftypisom\0\0\0\0"
                   "isommp41",
                   24),
       F::None},
      {"webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), F::WebP},
      {"wav is no image", std::string("RIFF\x10\0\0\0WAVEfmt ", 16), F::None},
      {"jp2", std::string("\0\0\0\x0CjP  \r\n\x87\n", 12), F::Jpeg2000},
      {"j2k", std::string("\xFF\x4F\xFF\x51\0\x2F", 6), F::Jpeg2000},
      {"jxl", std::string("\xFF\x0A\0\0", 4), F::JpegXl},
      {"bmp", std::string("BM\x36\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\0\0\0\x01\0\0\0", 26), F::Bmp},
      {"text starting BM", "BMW owners club newsletter", F::None},
      {"text", "hello, world\n", F::None},
      {"short", "\xFF\xD8", F::None},
      {"empty", "", F::None},
  };
  for (const Case& c : cases) EXPECT_EQ(SniffImageFormat(c.bytes), c.format) << c.name;
}

TEST(FileTest, AnswersFromContentNotName) {
  test::TempDir dir;
  const std::string jpegBytes = [&] {
    test::WriteSample(dir.file("src.jpg"), "jpeg", 30, 20);
    return test::ReadBytes(dir.file("src.jpg"));
  }();
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    bool supported;
  } cases[] = {
      {"photo.jpg", [](const std::string& p) { test::WriteSample(p, "jpeg", 30, 20); }, true},
      {"photo.txt", [](const std::string& p) { test::WriteSample(p, "jpeg", 30, 20); }, true},
      {"noextension", [](const std::string& p) { test::WriteSample(p, "png", 30, 20); }, true},
      {"a.png", [](const std::string& p) { test::WriteSample(p, "png", 30, 20); }, true},
      {"a.tif", [](const std::string& p) { test::WriteSample(p, "tiff", 30, 20); }, true},
      {"a.gif", [](const std::string& p) { test::WriteSample(p, "gif", 30, 20); }, true},
      {"a.webp", [](const std::string& p) { test::WriteSample(p, "webp", 30, 20); }, true},
      {"a.dng", [](const std::string& p) { test::WriteDng(p); }, true},
      {"a.bmp", [](const std::string& p) { test::WriteSample(p, "bmp", 30, 20); }, true},
      {"cut.jpg", [&](const std::string& p) { test::WriteBytes(p, jpegBytes.substr(0, 100)); }, true},
      {"text.jpg", [](const std::string& p) { test::WriteBytes(p, "hello, world\n"); }, false},
      {"empty.jpg", [](const std::string& p) { test::WriteBytes(p, ""); }, false},
      {"folder.jpg", [](const std::string& p) { std::filesystem::create_directory(p); }, false},
      {"pipe.jpg", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, false},
      {"missing.jpg", [](const std::string&) {}, false},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file(c.name);
    c.make(path);
    EXPECT_EQ(IsSupportedImageFile(path), c.supported) << c.name;
  }
}

TEST(FileTest, FileThatVanishesAfterTheTest) {
  test::TempDir dir;
  const std::string path = dir.file("gone.jpg");
  test::WriteSample(path, "jpeg", 30, 20);
  ASSERT_TRUE(IsSupportedImageFile(path));
  std::filesystem::remove(path);
  ImageSession s;
  EXPECT_FALSE(s.Load(path));
  EXPECT_FALSE(s.LastError().empty());
  EXPECT_FALSE(s.IsLoaded());
}

// The session calls themselves: what the image object relies on.
TEST(ImageSession, LoadInfoResizeSave) {
  test::TempDir dir;
  const std::string src = dir.file("a.jpg");
  test::WriteSample(src, "jpeg", 300, 200, {.orientation = 8});
  ImageSession s;
  s.SetAutoRotate(true);
  s.SetShrinkOnLoad(true);
  EXPECT_FALSE(s.SaveJpeg(dir.file("none.jpg"))) << "nothing loaded";
  EXPECT_FALSE(s.Info().has_value());
  ASSERT_TRUE(s.Load(src)) << s.LastError();
  s.SetConvertToSrgb(true);
  std::optional<ImageInfo> info = s.Info();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->width, 200);  // upright
  EXPECT_EQ(info->height, 300);
  EXPECT_EQ(info->orientation, 1) << "turned upright";
  EXPECT_EQ(info->format, ImageFormat::Jpeg);
  EXPECT_FALSE(s.SetResizeBox(0, 0));
  EXPECT_TRUE(s.SetResizeBox(90, 90));
  info = s.Info();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->width, 200) << "info does not follow a resize";
  EXPECT_FALSE(s.SetJpegOptions({.quality = 0}));
  EXPECT_FALSE(s.SetJpegOptions({.quality = 101}));
  EXPECT_TRUE(s.SetJpegOptions({.quality = 70, .optimizeCoding = true}));
  const std::string out = dir.file("out.png.tmp");
  ASSERT_TRUE(s.SaveJpeg(out)) << s.LastError();
  auto f = test::ReadFacts(out);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->loader, "jpegload") << "always a JPEG, whatever the name";
  EXPECT_EQ(f->width, 60);
  EXPECT_EQ(f->height, 90);
  s.Unload();
  EXPECT_FALSE(s.Info().has_value());
  EXPECT_FALSE(s.SaveJpeg(out));
}

TEST(ImageSession, ShrinkOnLoadGivesExactSizes) {
  // Sizes that make JPEG DCT scaling pick 1/2, 1/4 and 1/8, and odd sides that do not divide.
  test::TempDir dir;
  const std::string src = dir.file("big.jpg");
  test::WriteSample(src, "jpeg", 2001, 1333);
  struct Case {
    int side, w, h;
  } cases[] = {{1000, 1000, 666}, {500, 500, 333}, {250, 250, 167}, {100, 100, 67}, {2000, 2000, 1332}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side);
    ImageSession s;
    s.SetShrinkOnLoad(true);
    ASSERT_TRUE(s.Load(src));
    s.SetConvertToSrgb(true);
    s.SetResizeBox(c.side, c.side);
    const std::string out = dir.file("out.tmp");
    ASSERT_TRUE(s.SaveJpeg(out)) << s.LastError();
    auto f = test::ReadFacts(out);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->width, c.w);
    EXPECT_EQ(f->height, c.h);
    // The gradient is intact after the scaled decode: left dark, right bright in red.
    EXPECT_LT(f->at(1, f->height / 2)[0], 20);
    EXPECT_GT(f->at(f->width - 2, f->height / 2)[0], 235);
  }
}

TEST(ImageSession, FailedSaveLeavesNoFile) {
  test::TempDir dir;
  const std::string good = dir.file("good.jpg");
  test::WriteSample(good, "jpeg", 400, 300);
  const std::string bytes = test::ReadBytes(good);
  const std::string cut = dir.file("cut.jpg");
  test::WriteBytes(cut, bytes.substr(0, bytes.size() * 2 / 3));
  ImageSession s;
  ASSERT_TRUE(s.Load(cut)) << "the header is intact";
  s.SetConvertToSrgb(true);
  const std::string out = dir.file("out.tmp");
  test::WriteBytes(out, "");
  EXPECT_FALSE(s.SaveJpeg(out));
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_FALSE(s.LastError().empty());
}

TEST(ImageSession, SessionsOnSeveralThreads) {
  test::TempDir dir;
  const std::string src = dir.file("a.png");
  test::WriteSample(src, "png", 200, 150);
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k) {
        ImageSession s;
        const std::string out = dir.file("out" + std::to_string(i) + ".tmp");
        if (s.Load(src) && s.SetResizeBox(50, 50) && s.SaveJpeg(out)) ++ok[i];
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ok[i], 5) << i;
}

}  // namespace
}  // namespace skylift
