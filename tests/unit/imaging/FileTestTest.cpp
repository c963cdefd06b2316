// The file test: answered from the file's first bytes, whatever its name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "SampleImages.h"
#include "TempDir.h"
#include "imaging/ImageFormat.h"
#include "imaging/PixCore.h"
#include "text/StrUtil.h"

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
    EXPECT_EQ(pc_cIsSupportedImageFile(path, 0, 0), c.supported ? 1 : 0) << c.name;
    EXPECT_EQ(pc_cIsSupportedImageFileW(Utf8ToUtf16(path), 0, 0), c.supported ? 1 : 0) << c.name;
  }
}

TEST(FileTest, FileThatVanishesAfterTheTest) {
  test::TempDir dir;
  const std::string path = dir.file("gone.jpg");
  test::WriteSample(path, "jpeg", 30, 20);
  ASSERT_EQ(pc_cIsSupportedImageFile(path, 0, 0), 1);
  std::filesystem::remove(path);
  PcSession s = pc_cNewSession();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(pc_cLoadImage(s, path, 0, 0, 0), 0);
  EXPECT_FALSE(pc_cGetLastError(s).empty());
  pc_cDestroySession(s);
}

// The session calls themselves: what the image object relies on.
TEST(PixCoreSession, LoadInfoResizeSave) {
  test::TempDir dir;
  const std::string src = dir.file("a.jpg");
  test::WriteSample(src, "jpeg", 300, 200, {.orientation = 8});
  PcSession s = pc_cNewSession();
  ASSERT_NE(s, nullptr);
  pc_cSetAutoRotate(s, 1);
  pc_cSetFastScaleThumbnails(s, 1);
  EXPECT_EQ(pc_cSave(s, dir.file("none.jpg"), kPcFormatJpeg, 0, 0, 0), 0) << "nothing loaded";
  ASSERT_EQ(pc_cLoadImage(s, src, 0, 0, 0), 1);
  pc_cSetAutoICCProfileW(s, u"sRGB.icm");
  int32_t w = 0, h = 0;
  ASSERT_EQ(pc_cGetImageInfo(s, &w, &h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(w, 200);  // upright
  EXPECT_EQ(h, 300);
  EXPECT_EQ(pc_cOpResizeEx(s, 0, 0, 6, 1), 0);
  EXPECT_EQ(pc_cOpResizeEx(s, 90, 90, 6, 1), 1);
  pc_cGetImageInfo(s, &w, &h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(w, 200) << "info does not follow a resize";
  EXPECT_EQ(pc_cSetJPEGParams(s, 70, 0.7, 1, 0), 1);
  EXPECT_EQ(pc_cSave(s, dir.file("out.png"), 1, 0, 0, 0), 0) << "only JPEG is written";
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.png")));
  const std::string out = dir.file("out.png.tmp");
  ASSERT_EQ(pc_cSave(s, out, kPcFormatJpeg, 0, 0, 0), 1);
  auto f = test::ReadFacts(out);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->loader, "jpegload") << "the format comes from the call, not the name";
  EXPECT_EQ(f->width, 60);
  EXPECT_EQ(f->height, 90);
  pc_cUnload(s);
  EXPECT_EQ(pc_cGetImageInfo(s, &w, &h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  pc_cDestroySession(s);
}

TEST(PixCoreSession, ShrinkOnLoadGivesExactSizes) {
  // Sizes that make JPEG DCT scaling pick 1/2, 1/4 and 1/8, and odd sides that do not divide.
  test::TempDir dir;
  const std::string src = dir.file("big.jpg");
  test::WriteSample(src, "jpeg", 2001, 1333);
  struct Case {
    int side, w, h;
  } cases[] = {{1000, 1000, 666}, {500, 500, 333}, {250, 250, 167}, {100, 100, 67}, {2000, 2000, 1332}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side);
    PcSession s = pc_cNewSession();
    pc_cSetFastScaleThumbnails(s, 1);
    ASSERT_EQ(pc_cLoadImage(s, src, 0, 0, 0), 1);
    pc_cSetAutoICCProfileW(s, u"srgb");
    pc_cOpResizeEx(s, c.side, c.side, 6, 1);
    const std::string out = dir.file("out.tmp");
    ASSERT_EQ(pc_cSave(s, out, kPcFormatJpeg, 0, 0, 0), 1) << pc_cGetLastError(s);
    pc_cDestroySession(s);
    auto f = test::ReadFacts(out);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->width, c.w);
    EXPECT_EQ(f->height, c.h);
    // The gradient is intact after the scaled decode: left dark, right bright in red.
    EXPECT_LT(f->at(1, f->height / 2)[0], 20);
    EXPECT_GT(f->at(f->width - 2, f->height / 2)[0], 235);
  }
}

TEST(PixCoreSession, FailedSaveLeavesNoFile) {
  test::TempDir dir;
  const std::string good = dir.file("good.jpg");
  test::WriteSample(good, "jpeg", 400, 300);
  const std::string bytes = test::ReadBytes(good);
  const std::string cut = dir.file("cut.jpg");
  test::WriteBytes(cut, bytes.substr(0, bytes.size() * 2 / 3));
  PcSession s = pc_cNewSession();
  ASSERT_EQ(pc_cLoadImage(s, cut, 0, 0, 0), 1) << "the header is intact";
  pc_cSetAutoICCProfileW(s, u"srgb");
  const std::string out = dir.file("out.tmp");
  test::WriteBytes(out, "");
  EXPECT_EQ(pc_cSave(s, out, kPcFormatJpeg, 0, 0, 0), 0);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_FALSE(pc_cGetLastError(s).empty());
  pc_cDestroySession(s);
}

TEST(PixCoreSession, SessionsOnSeveralThreads) {
  test::TempDir dir;
  const std::string src = dir.file("a.png");
  test::WriteSample(src, "png", 200, 150);
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k) {
        PcSession s = pc_cNewSession();
        const std::string out = dir.file("out" + std::to_string(i) + ".tmp");
        if (pc_cLoadImage(s, src, 0, 0, 0) && pc_cOpResizeEx(s, 50, 50, 6, 1) &&
            pc_cSave(s, out, kPcFormatJpeg, 0, 0, 0))
          ++ok[i];
        pc_cDestroySession(s);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(ok[i], 5) << i;
}

}  // namespace
}  // namespace skylift
