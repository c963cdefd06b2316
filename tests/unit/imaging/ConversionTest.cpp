// The upload conversion: which files go out unchanged, which become a JPEG and at what size, and
// that nothing is left in the temp folder when a file cannot be prepared.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "SampleImages.h"
#include "TempDir.h"
#include "imaging/Conversion.h"
#include "imaging/ImagingRuntime.h"
#include "imaging/Thumbnail.h"
#include "queue/PreparePool.h"

namespace skylift {
namespace {

using test::ImageFacts;
using test::ReadFacts;
using test::SampleOptions;
using test::WriteSample;

std::vector<std::string> FilesBelow(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (!it->is_directory(ec)) files.push_back(std::filesystem::relative(it->path(), dir, ec).string());
  return files;
}

std::string ConvertedFolderIn(const std::string& tmp) {
  return tmp + "/skylift-converted-" + std::to_string(::geteuid());
}

// Points the user's temp folder at a private folder so that every temp file can be seen.
class ConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = dir_.file("usertmp");
    std::filesystem::create_directories(tmp_);
    const char* old = std::getenv("TMPDIR");
    hadTmp_ = old != nullptr;
    if (hadTmp_) oldTmp_ = old;
    setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    if (hadTmp_)
      setenv("TMPDIR", oldTmp_.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  // Files left below the temp folder (converted copies live in a folder of their own there).
  std::vector<std::string> TempFiles() const { return FilesBelow(tmp_); }

  test::TempDir dir_;
  std::string tmp_;
  bool hadTmp_ = false;
  std::string oldTmp_;
};

TEST(JpegFamily, ExtensionFromTheLastDotAnyCase) {
  struct Case {
    const char* path;
    bool jpeg;
  } cases[] = {
      {"/p/a.jpg", true},       {"/p/a.JPG", true},  {"/p/a.Jpeg", true},
      {"/p/a.jpe", true},       {"/p/a.jls", true},  {"/p/a.JPF", true},
      {"/p/a.j2k", true},       {"/p/a.jpc", true},  {"/p/a.jp2", true},
      {"/p/a.jpeg.png", false}, {"/p/a.png", false}, {"/p/a.jpgx", false},
      {"/p/jpg", false},        {"/p/a.", false},    {"/p.jpg/readme", false},
      {"/p/.jpg", true},        {"a.tiff", false},   {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsJpegFile(c.path), c.jpeg) << c.path;
}

TEST_F(ConversionTest, TempNameIsPrivateAndEndsInTmp) {
  const std::string t = MakeTempFileName();
  ASSERT_FALSE(t.empty());
  // In this process's folder inside the program's own folder in the temp folder.
  const std::filesystem::path folder = std::filesystem::path(t).parent_path();
  EXPECT_EQ(folder.parent_path(), std::filesystem::path(ConvertedFolderIn(tmp_)));
  for (const auto& f : {folder, folder.parent_path()}) {
    struct stat dirSt {};
    ASSERT_EQ(::lstat(f.c_str(), &dirSt), 0);
    EXPECT_TRUE(S_ISDIR(dirSt.st_mode));
    EXPECT_EQ(dirSt.st_mode & 0777, 0700u) << f;
  }
  EXPECT_EQ(std::filesystem::path(t).extension(), ".tmp");
  EXPECT_EQ(std::filesystem::path(t).filename().string().rfind("tmp", 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(t.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_NE(MakeTempFileName(), t);
}

TEST_F(ConversionTest, NoTempFolderMeansConvertingFails) {
  // The folder is named but never created, so no temp file can be made in it. The source images
  // lie in `dir_` and stay readable, which leaves the temp folder as the only cause of the
  // failure.
  setenv("TMPDIR", dir_.file("missing").c_str(), 1);
  const std::string src = dir_.file("a.png");
  WriteSample(src, "png", 40, 30);
  EXPECT_EQ(MakeTempFileName(), "");
  EXPECT_EQ(ConvertForUpload(src, 1600), "");
  // A JPEG at original size needs no temp file.
  const std::string jpg = dir_.file("a.jpg");
  WriteSample(jpg, "jpeg", 40, 30);
  // Size 0 with a JPEG name returns the path it was given, so the unusable temp folder makes no
  // difference.
  EXPECT_EQ(ConvertForUpload(jpg, 0), jpg);
}

// Size choices against the image's sides. "same" means the queued file is sent as it is.
TEST_F(ConversionTest, SizeChoices) {
  struct Case {
    const char* name;
    const char* format;
    int w, h;
    int size;
    bool same;
    int outW, outH;
  } cases[] = {
      {"photo.jpg", "jpeg", 800, 600, 0, true, 800, 600},
      {"photo.jpg", "jpeg", 800, 600, 1600, false, 800, 600},  // fits: re-encoded only
      {"big.jpg", "jpeg", 2000, 1500, 1600, false, 1600, 1200},
      {"tall.jpg", "jpeg", 300, 400, 160, false, 120, 160},
      {"edge.jpg", "jpeg", 640, 480, 640, false, 640, 480},  // longer side equals the size
      {"below.jpg", "jpeg", 640, 480, 639, false, 639, 479},
      {"odd.jpg", "jpeg", 1001, 333, 100, false, 100, 33},
      {"square.jpg", "jpeg", 500, 500, 64, false, 64, 64},
      {"thin.jpg", "jpeg", 2000, 3, 100, false, 100, 1},  // never rounds to nothing
      {"photo.jpg", "jpeg", 800, 600, -1, false, 800, 600},
      {"pic.png", "png", 320, 200, 0, false, 320, 200},
      {"pic.png", "png", 320, 200, -1, false, 320, 200},
      {"pic.png", "png", 320, 200, 100, false, 100, 63},
      {"pic.tif", "tiff", 300, 200, 0, false, 300, 200},
      {"pic.gif", "gif", 120, 90, 60, false, 60, 45},
      {"pic.webp", "webp", 120, 90, 0, false, 120, 90},
      {"pic.bmp", "bmp", 120, 90, 60, false, 60, 45},     // loader module loaded on demand
      {"named.jpg", "png", 320, 200, 0, true, 320, 200},  // family by name: not decoded
      {"named.png", "jpeg", 320, 200, 0, false, 320, 200},
      // The file itself in any format, for a server that keeps every one.
      {"pic.png", "png", 320, 200, kSizeAsItIs, true, 320, 200},
      {"pic.tif", "tiff", 300, 200, kSizeAsItIs, true, 300, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " size " + std::to_string(c.size));
    const std::string src = dir_.file(c.name);
    WriteSample(src, c.format, c.w, c.h);
    const std::string before = test::ReadBytes(src);
    const std::string out = ConvertForUpload(src, c.size);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(test::ReadBytes(src), before) << "the queued file is never changed";
    if (c.same) {
      EXPECT_EQ(out, src);
      EXPECT_TRUE(TempFiles().empty());
      continue;
    }
    EXPECT_NE(out, src);
    EXPECT_EQ(std::filesystem::path(out).extension(), ".tmp");
    EXPECT_EQ(TempFiles().size(), 1u);
    auto f = ReadFacts(out);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->loader, "jpegload");
    EXPECT_EQ(f->width, c.outW);
    EXPECT_EQ(f->height, c.outH);
    EXPECT_EQ(f->bands, 3);
    std::filesystem::remove(out);
  }
}

TEST_F(ConversionTest, JpegFamilyAtOriginalSizeIsSentWithoutDecoding) {
  // Not even an image: with original size a family member goes out as it is.
  for (const char* name : {"a.JP2", "a.j2k", "a.jpc", "a.jpf", "a.jls", "a.Jpeg"}) {
    const std::string src = dir_.file(name);
    // Text instead of picture data makes any attempt to decode visible: the call with size 0 can
    // succeed only if the content is not interpreted.
    test::WriteBytes(src, "not decoded");
    EXPECT_EQ(ConvertForUpload(src, 0), src) << name;
    // A real size forces the same file through the decoder. It fails there, and the check after
    // the loop shows that the failed attempts left no temp file.
    EXPECT_EQ(ConvertForUpload(src, 1600), "") << name;
  }
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(ConversionTest, SixteenBitAndAlphaBecomeEightBitJpeg) {
  struct Case {
    const char* name;
    const char* format;
    // Fields not named in a case keep their defaults, so "deep" samples have no alpha and "alpha"
    // samples are not 16-bit.
    SampleOptions opt;
  } cases[] = {
      {"deep.tif", "tiff", {.sixteenBit = true}},
      {"deep.png", "png", {.sixteenBit = true}},
      {"alpha.png", "png", {.alpha = true}},
      {"deepalpha.tif", "tiff", {.alpha = true, .sixteenBit = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = dir_.file(c.name);
    WriteSample(src, c.format, 200, 100, c.opt);
    // A quarter of 200 x 100 gives 50 x 25, so the reduction to eight bits and the removal of
    // alpha are tested together with a resize.
    const std::string out = ConvertForUpload(src, 50);
    ASSERT_FALSE(out.empty());
    auto f = ReadFacts(out);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->width, 50);
    EXPECT_EQ(f->height, 25);
    EXPECT_EQ(f->bands, 3);
    // The gradient survives (not black, not white): the right edge is redder than the left.
    EXPECT_GT(f->at(48, 12)[0], f->at(1, 12)[0] + 100);
    std::filesystem::remove(out);
  }
}

TEST_F(ConversionTest, TurnedUprightByOrientation) {
  // Stored 40 x 20, left half red, right half blue. Each orientation puts red somewhere else.
  struct Case {
    // The EXIF orientation value. Values 6 and 8 are quarter turns, so width and height change
    // places and the output is 20 x 40; value 3 keeps 40 x 20.
    int orientation;
    int outW, outH;
    int redX, redY, blueX, blueY;  // a pixel that must be red, one that must be blue
  } cases[] = {
      {1, 40, 20, 5, 10, 35, 10},
      {3, 40, 20, 35, 10, 5, 10},  // turned 180: red on the right
      {6, 20, 40, 10, 5, 10, 35},  // turned 90 clockwise: red on top
      {8, 20, 40, 10, 35, 10, 5},  // turned 90 anticlockwise: red at the bottom
  };
  for (const Case& c : cases) {
    // A 40 x 20 picture fits within 1600, so neither size resizes it. Both ways of re-encoding at
    // the picture's own size have to turn it.
    for (int size : {-1, 1600}) {
      SCOPED_TRACE("orientation " + std::to_string(c.orientation) + " size " + std::to_string(size));
      const std::string src = dir_.file("turn.jpg");
      WriteSample(src, "jpeg", 40, 20, {.orientation = c.orientation, .splitColours = true});
      const std::string out = ConvertForUpload(src, size);
      ASSERT_FALSE(out.empty());
      auto f = ReadFacts(out);
      ASSERT_TRUE(f.has_value());
      EXPECT_EQ(f->width, c.outW);
      EXPECT_EQ(f->height, c.outH);
      // The pixels have been turned already. If the old value stayed in the file, a viewer would
      // turn the picture a second time.
      EXPECT_EQ(f->orientation, 1);
      // The sample points lie 15 pixels or so from the line where the colours meet, and the limits
      // of 200 and 60 leave room for JPEG loss, so only a wrong turn or swapped channels can fail
      // here.
      const uint8_t* red = f->at(c.redX, c.redY);
      const uint8_t* blue = f->at(c.blueX, c.blueY);
      EXPECT_GT(red[0], 200);
      EXPECT_LT(red[2], 60);
      EXPECT_GT(blue[2], 200);
      EXPECT_LT(blue[0], 60);
      std::filesystem::remove(out);
    }
  }
}

TEST_F(ConversionTest, OrientationDecidesWhichSideIsLonger) {
  // Stored 400 x 200 but shown 200 x 400: the size applies to the picture as shown.
  const std::string src = dir_.file("portrait.jpg");
  // Orientation 6 means that the picture is shown a quarter turn clockwise from how it is stored.
  WriteSample(src, "jpeg", 400, 200, {.orientation = 6});
  const std::string out = ConvertForUpload(src, 100);
  auto f = ReadFacts(out);
  ASSERT_TRUE(f.has_value());
  // The shown height of 400 is the longer side and is reduced to 100, which takes the width from
  // 200 to 50. A result of 100 x 50 would mean the turn had been missed.
  EXPECT_EQ(f->width, 50);
  EXPECT_EQ(f->height, 100);
  EXPECT_EQ(f->orientation, 1);
  // Fits as shown (200 x 400 within 400) although stored wider: no resize, only turned.
  const std::string fit = ConvertForUpload(src, 400);
  auto g = ReadFacts(fit);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->width, 200);
  EXPECT_EQ(g->height, 400);
}

TEST_F(ConversionTest, MetadataKeptAndSrgbProfileAttached) {
  const std::string srgb = test::SrgbProfileBytes();
  // The three sizes cover re-encoding at the own size, a limit that the picture fits, and a real
  // resize: 120 x 80 is shown as 80 x 120 and becomes 40 x 60. Metadata must come through all of
  // them.
  for (int size : {-1, 1600, 60}) {
    SCOPED_TRACE(size);
    const std::string src = dir_.file("meta.jpg");
    WriteSample(src, "jpeg", 120, 80, {.orientation = 6, .metadata = true});
    const std::string out = ConvertForUpload(src, size);
    ASSERT_FALSE(out.empty());
    auto f = ReadFacts(out);
    ASSERT_TRUE(f.has_value());
    // Only the beginning is compared here and for the date, so text that the reader adds after the
    // stored value does not matter.
    EXPECT_EQ(f->make.rfind("SkyliftCam", 0), 0u) << f->make;
    EXPECT_EQ(f->dateTimeOriginal.rfind("2021:05:06 07:08:09", 0), 0u) << f->dateTimeOriginal;
    EXPECT_NE(f->iptc.find("Title"), std::string::npos);
    EXPECT_NE(f->xmp.find("SkyliftXmpMarker"), std::string::npos);
    // The rest of the metadata is carried over, but the source's value of 6 must not be, since the
    // pixels are now upright.
    EXPECT_EQ(f->orientation, 1);
    // The profile is compared byte for byte, so any other sRGB variant would fail as well.
    EXPECT_EQ(f->icc, srgb);
    std::filesystem::remove(out);
  }
}

TEST_F(ConversionTest, EmbeddedProfileIsConvertedToSrgb) {
  // A CMYK JPEG carrying its profile: the result is RGB in sRGB and red stays red.
  const std::string src = dir_.file("cmyk.jpg");
  // The sample is CMYK with its own profile, red on the left and blue on the right, so the colours
  // can be judged after the conversion.
  WriteSample(src, "jpeg", 60, 40, {.cmykWithProfile = true, .splitColours = true});
  const std::string out = ConvertForUpload(src, -1);
  ASSERT_FALSE(out.empty());
  auto f = ReadFacts(out);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->bands, 3);
  EXPECT_EQ(f->icc, test::SrgbProfileBytes());
  // The halves meet at x = 30, so both points are 20 pixels away from the mixed colours there.
  const uint8_t* red = f->at(10, 20);
  const uint8_t* blue = f->at(50, 20);
  // Pure blue lies outside the CMYK gamut and comes back darker; its hue must stay.
  EXPECT_GT(red[0], 180);
  EXPECT_LT(red[1], 80);
  // Blue is judged by its lead over the other two channels and not by its brightness, because the
  // conversion darkens it.
  EXPECT_GT(int(blue[2]) - int(blue[0]), 60);
  EXPECT_GT(int(blue[2]) - int(blue[1]), 60);
}

TEST_F(ConversionTest, CameraRawIsDevelopedNotReadAsMosaic) {
  // A DNG read as a plain TIFF would come out as a grey mosaic; developed, the left half is red
  // and the right half blue, turned upright by the raw file's orientation.
  struct Case {
    int orientation;
    int size;
    int outW, outH;
  } cases[] = {{1, 0, 64, 48}, {6, 0, 48, 64}, {1, 32, 32, 24}, {6, -1, 48, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation) + " size " + std::to_string(c.size));
    const std::string src = dir_.file("raw.dng");
    test::WriteDng(src, c.orientation);
    const std::string out = ConvertForUpload(src, c.size);
    ASSERT_FALSE(out.empty());
    auto f = ReadFacts(out);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->width, c.outW);
    EXPECT_EQ(f->height, c.outH);
    EXPECT_EQ(f->make.rfind("Skylift", 0), 0u) << f->make;
    EXPECT_FALSE(f->dateTimeOriginal.empty());
    EXPECT_EQ(f->icc, test::SrgbProfileBytes());
    // Red part and blue part: where they are depends on the turn.
    const bool turned = c.orientation == 6;
    const uint8_t* a = turned ? f->at(f->width / 2, f->height / 6) : f->at(f->width / 6, f->height / 2);
    const uint8_t* b =
        turned ? f->at(f->width / 2, f->height * 5 / 6) : f->at(f->width * 5 / 6, f->height / 2);
    EXPECT_GT(int(a[0]) - int(a[2]), 60) << "red part";
    EXPECT_GT(int(b[2]) - int(b[0]), 60) << "blue part";
    std::filesystem::remove(out);
  }
}

// Bad input is the normal case: each gives an empty result and leaves no temp file.
TEST_F(ConversionTest, BadInputCannotBePrepared) {
  const std::string good = dir_.file("good.jpg");
  WriteSample(good, "jpeg", 300, 200);
  const std::string jpeg = test::ReadBytes(good);

  struct Case {
    const char* name;
    std::function<std::string()> make;  // returns the path to convert
  } cases[] = {
      {"empty file",
       [&] {
         test::WriteBytes(dir_.file("empty.jpg"), "");
         return dir_.file("empty.jpg");
       }},
      {"empty png",
       [&] {
         test::WriteBytes(dir_.file("empty.png"), "");
         return dir_.file("empty.png");
       }},
      {"truncated jpeg",
       [&] {
         test::WriteBytes(dir_.file("cut.jpg"), jpeg.substr(0, jpeg.size() / 2));
         return dir_.file("cut.jpg");
       }},
      {"only the jpeg header",
       [&] {
         test::WriteBytes(dir_.file("head.jpeg"), jpeg.substr(0, 400));
         return dir_.file("head.jpeg");
       }},
      {"text named jpg",
       [&] {
         test::WriteBytes(dir_.file("text.jpg"), "hello, world\n");
         return dir_.file("text.jpg");
       }},
      {"text named png",
       [&] {
         test::WriteBytes(dir_.file("text.png"), "hello, world\n");
         return dir_.file("text.png");
       }},
      {"png claiming 100000 x 100000",
       [&] {
         test::WritePngHeaderOnly(dir_.file("huge.png"), 100000, 100000);
         return dir_.file("huge.png");
       }},
      {"png with zero width",
       [&] {
         test::WritePngHeaderOnly(dir_.file("zero.png"), 0, 10);
         return dir_.file("zero.png");
       }},
      {"missing file", [&] { return dir_.file("nowhere.jpg"); }},
      {"folder named jpg",
       [&] {
         std::filesystem::create_directory(dir_.file("folder.jpg"));
         return dir_.file("folder.jpg");
       }},
      {"fifo named jpg",
       [&] {
         ::mkfifo(dir_.file("pipe.jpg").c_str(), 0600);
         return dir_.file("pipe.jpg");
       }},
      {"raw signature, garbage after",
       [&] {
         test::WriteBytes(dir_.file("junk.cr2"),
                          std::string("II*\0\x10\0\0\0CR\x02\0", 12) + std::string(200, 'x'));
         return dir_.file("junk.cr2");
       }},
  };
  for (const Case& c : cases) {
    const std::string path = c.make();
    for (int size : {1600, -1, 100}) {
      SCOPED_TRACE(std::string(c.name) + " size " + std::to_string(size));
      EXPECT_EQ(ConvertForUpload(path, size), "");
      EXPECT_TRUE(TempFiles().empty());
    }
  }
}

TEST_F(ConversionTest, UnreadableFileCannotBePrepared) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const std::string src = dir_.file("locked.png");
  WriteSample(src, "png", 30, 20);
  ::chmod(src.c_str(), 0);
  EXPECT_EQ(ConvertForUpload(src, 1600), "");
  EXPECT_TRUE(TempFiles().empty());
}

// --- Pictures at the edges of what can be converted ----------------------------------------

// Decoded and encoded in strips: a 256-megapixel 16-bit PNG converts at its own size and scaled.
// (Peak memory is measured by bench/imaging.sh.)
TEST_F(ConversionTest, LargestPictureAllowedConverts) {
  const std::string src = dir_.file("huge16.png");
  test::WriteLargeSample(src, "png", 16384, 16384, true);
  struct Case {
    int size, outW, outH;
  } cases[] = {{0, 16384, 16384}, {1600, 1600, 1600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const PreparedFile out = PrepareForUpload(src, c.size);
    ASSERT_FALSE(out.path.empty()) << out.error;
    auto f = test::ReadHeader(out.path);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->loader, "jpegload");
    EXPECT_EQ(f->width, c.outW);
    EXPECT_EQ(f->height, c.outH);
    std::filesystem::remove(out.path);
  }
}

// Refused from the header alone, before any pixel is decoded, with the reason.
TEST_F(ConversionTest, PicturesBeyondTheLimitsAreRefusedWithTheReason) {
  struct Case {
    const char* name;
    uint32_t w, h;
    int bits;
    int size;
    const char* reason;
  } cases[] = {
      {"30000 x 30000", 30000, 30000, 8, 1600, "image too large: 30000 x 30000 pixels"},
      {"one row over the pixel limit", 16384, 16385, 8, 0, "image too large: 16384 x 16385 pixels"},
      {"16-bit panorama as it is", 60000, 4000, 16, 0, "image too wide: 60000 x 4000 pixels at 16 bits"},
      {"16-bit panorama scaled", 40000, 6000, 16, 1600, "image too wide: 40000 x 6000 pixels at 16 bits"},
      {"wider than a JPEG can be", 70000, 100, 8, 0, "a JPEG can be at most 65500 pixels a side"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = dir_.file("big.png");
    test::WritePngHeaderOnly(src, c.w, c.h, c.bits);
    const PreparedFile out = PrepareForUpload(src, c.size);
    EXPECT_EQ(out.path, "");
    EXPECT_NE(out.error.find(c.reason), std::string::npos) << out.error;
    EXPECT_TRUE(TempFiles().empty());
  }
}

// Interlaced and progressive pictures, and formats whose decoders have no strips, are decoded
// whole: what that takes is estimated from the header and a picture over the memory budget is
// refused before anything is decoded (a 16384 x 16384 16-bit RGBA PNG takes 2 GB and more, with
// the strips of its way to the JPEG; the file of the first case holds no pixels to decode).
TEST_F(ConversionTest, PicturesDecodedWholeMustFitTheMemoryBudget) {
  constexpr int64_t kMB = int64_t(1) << 20;
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    int64_t budget;
    int size;
    const char* reason;  // empty: converts
  } cases[] = {
      {"interlaced 16-bit RGBA PNG of 16384 x 16384",
       [](const std::string& p) { test::WritePngHeaderOnly(p, 16384, 16384, 16, 4, true); }, 512 * kMB, 1600,
       "image too large to decode whole: interlaced PNG of 16384 x 16384 pixels at 16 bits would need about "
       "2"},
      {"interlaced 16-bit RGBA PNG, 8 MB whole",
       [](const std::string& p) {
         WriteSample(p, "png", 1024, 1024, {.alpha = true, .sixteenBit = true, .interlaced = true});
       },
       4 * kMB, 100,
       "interlaced PNG of 1024 x 1024 pixels at 16 bits would need about 16 MB at once; at most 4 MB"},
      {"the same within the budget",
       [](const std::string& p) {
         WriteSample(p, "png", 1024, 1024, {.alpha = true, .sixteenBit = true, .interlaced = true});
       },
       64 * kMB, 100, ""},
      {"progressive JPEG, coefficients of 9 MB",
       [](const std::string& p) { WriteSample(p, "jpeg", 2000, 1500, {.progressive = true}); }, 4 * kMB, 100,
       "progressive JPEG of 2000 x 1500 pixels at 8 bits"},
      {"baseline JPEG of the same size streams",
       [](const std::string& p) { WriteSample(p, "jpeg", 2000, 1500); }, 4 * kMB, 100, ""},
      {"WebP", [](const std::string& p) { WriteSample(p, "webp", 1000, 1000); }, 4 * kMB, 100,
       "WebP picture of 1000 x 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = dir_.file("whole.pic");
    c.make(src);
    const PreparedFile out = PrepareForUpload(src, c.size, [&] {
      auto image = std::make_unique<PixImage>();
      image->SetMemoryBudget(c.budget);
      return image;
    });
    if (*c.reason == '\0') {
      ASSERT_FALSE(out.path.empty()) << out.error;
      std::filesystem::remove(out.path);
    } else {
      EXPECT_EQ(out.path, "");
      EXPECT_NE(out.error.find(c.reason), std::string::npos) << out.error;
    }
    EXPECT_TRUE(TempFiles().empty());
  }
}

// The run's memory budget reaches its conversions, and its pool counts a picture decoded whole
// at what that takes, not at its pixel count.
TEST_F(ConversionTest, TheRunsMemoryBudgetReachesItsConversions) {
  const std::string src = dir_.file("interlaced.png");
  WriteSample(src, "png", 1024, 1024, {.alpha = true, .sixteenBit = true, .interlaced = true});
  EXPECT_GE(EstimateConversionBytes(src, 100), int64_t(1024) * 1024 * 8);
  PreparePool pool({src}, 100, PrepareLimits{.jobs = 1, .ahead = 1, .memoryBudget = int64_t(4) << 20});
  const PreparedUpload out = pool.Take(0);
  EXPECT_EQ(out.path, "");
  EXPECT_NE(out.error.find("image too large to decode whole"), std::string::npos) << out.error;
}

// Mounts a tiny tmpfs where the temp files go; removed again when the test ends.
class TinyDisk {
 public:
  // The folder has to exist before anything can be mounted on it. Mounting is tried only as root,
  // and it can still fail there, for example in a container, so the result is kept.
  explicit TinyDisk(const std::string& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    mounted_ = ::geteuid() == 0 && ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0;
  }
  ~TinyDisk() {
    // A detached unmount takes the file system out of the tree even if something still holds a
    // file in it open. Only a mount that succeeded is undone.
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  // Lets the test choose between a full disk, a folder without write permission, and skipping.
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

TEST_F(ConversionTest, AFullDiskIsReportedAndLeavesNothingBehind) {
  const std::string src = dir_.file("noise.png");
  test::WriteNoise(src, 400, 400);  // about 200 KB as a JPEG
  const std::string disk = dir_.file("disk");
  TinyDisk tiny(disk);
  std::string expected;
  if (tiny.mounted()) {
    expected = "cannot write " + ConvertedFolderIn(disk) + "/";
  } else if (::geteuid() != 0) {
    ::chmod(disk.c_str(), 0500);  // a folder that cannot be written
    expected = "cannot make a temporary file in " + disk + ": Permission denied";
  } else {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  setenv("TMPDIR", disk.c_str(), 1);
  const PreparedFile out = PrepareForUpload(src, -1);
  EXPECT_EQ(out.path, "");
  EXPECT_NE(out.error.find(expected), std::string::npos) << out.error;
  if (tiny.mounted()) {
    EXPECT_NE(out.error.find("No space left on device"), std::string::npos) << out.error;
  }
  EXPECT_TRUE(FilesBelow(disk).empty());
  ::chmod(disk.c_str(), 0700);
}

TEST_F(ConversionTest, LibraryWarningsReachTheHandlerOneLineEach) {
  std::mutex m;
  std::vector<std::string> warnings;
  SetImagingWarningHandler([&](const std::string& w) {
    std::lock_guard<std::mutex> lock(m);
    warnings.push_back(w);
  });
  // A JPEG cut short: libvips warns about the tile it could not decode, then fails.
  const std::string good = dir_.file("good.jpg");
  WriteSample(good, "jpeg", 300, 200);
  const std::string jpeg = test::ReadBytes(good);
  const std::string cut = dir_.file("cut.jpg");
  test::WriteBytes(cut, jpeg.substr(0, jpeg.size() * 2 / 3));
  const PreparedFile out = PrepareForUpload(cut, -1);
  SetImagingWarningHandler({});
  EXPECT_EQ(out.path, "");
  EXPECT_FALSE(out.error.empty());
  EXPECT_EQ(out.error.find("cannot write"), std::string::npos) << "a reading fault: " << out.error;
  std::lock_guard<std::mutex> lock(m);
  ASSERT_FALSE(warnings.empty());
  for (const std::string& w : warnings) {
    EXPECT_FALSE(w.empty());
    EXPECT_EQ(w.find_first_of("\n\r"), std::string::npos) << w;
  }
}

// A decoder that runs out of data fills the rest of the picture with grey and only warns: such a
// picture is not sent as if it were whole, it fails with the reason.
TEST_F(ConversionTest, PictureWhoseDataEndsEarlyFailsWithTheReason) {
  const std::string good = dir_.file("good.jpg");
  WriteSample(good, "jpeg", 1200, 800);
  const std::string baseline = test::ReadBytes(good);
  WriteSample(good, "jpeg", 1200, 800, {.progressive = true});
  const std::string progressive = test::ReadBytes(good);
  test::WriteDng(good);
  const std::string dng = test::ReadBytes(good);
  const std::string eoi("\xFF\xD9", 2);

  struct Case {
    const char* name;
    std::string bytes;
    int size;
  } cases[] = {
      {"header claims 16000 x 16000, data of 1200 x 800", test::WithClaimedJpegSize(baseline, 16000, 16000),
       1600},
      {"header claims 2400 x 1600, at its own size", test::WithClaimedJpegSize(baseline, 2400, 1600), -1},
      {"progressive scans that stop halfway", progressive.substr(0, progressive.size() / 2) + eoi, -1},
      {"progressive, claims 4000 x 4000, scaled", test::WithClaimedJpegSize(progressive, 4000, 4000), 640},
      {"camera raw cut short", dng.substr(0, dng.size() - 2000), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = dir_.file("early.jpg");
    test::WriteBytes(src, c.bytes);
    const PreparedFile out = PrepareForUpload(src, c.size);
    EXPECT_EQ(out.path, "");
    EXPECT_NE(out.error.find("data ends early"), std::string::npos) << out.error;
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_FALSE(MakeThumbnail(src).has_value());
  }

  // A harmless warning (bytes left over before the end marker) does not stop a whole picture.
  const std::string extra = dir_.file("extra.jpg");
  test::WriteBytes(extra, baseline.substr(0, baseline.size() - 2) + std::string("\x00\x01", 2) + eoi);
  const PreparedFile ok = PrepareForUpload(extra, 640);
  ASSERT_FALSE(ok.path.empty()) << ok.error;
  std::filesystem::remove(ok.path);
}

// Conversions run on several threads at once: a damaged picture's warnings fail that picture,
// never a whole one converted beside it.
TEST_F(ConversionTest, DamagedPictureBesideAWholeOneFailsAlone) {
  const std::string whole = dir_.file("whole.jpg");
  WriteSample(whole, "jpeg", 1600, 1200);
  const std::string damaged = dir_.file("damaged.jpg");
  test::WriteBytes(damaged, test::WithClaimedJpegSize(test::ReadBytes(whole), 3200, 2400));
  constexpr int kRounds = 6;
  std::vector<std::string> wholeErrors, damagedResults;
  std::mutex m;
  auto convert = [&](const std::string& path, std::vector<std::string>& wrong, bool expectOk) {
    for (int i = 0; i < kRounds; ++i) {
      const PreparedFile out = PrepareForUpload(path, -1);
      if (!out.path.empty()) std::filesystem::remove(out.path);
      if (out.path.empty() == expectOk) {
        const std::lock_guard<std::mutex> lock(m);
        wrong.push_back(expectOk ? out.error : "converted");
      }
    }
  };
  std::thread a([&] { convert(whole, wholeErrors, true); });
  std::thread b([&] { convert(damaged, damagedResults, false); });
  a.join();
  b.join();
  EXPECT_TRUE(wholeErrors.empty()) << testing::PrintToString(wholeErrors);
  EXPECT_TRUE(damagedResults.empty()) << testing::PrintToString(damagedResults);
}

// --- The decisions, with a stand-in image object --------------------------------------------

struct Calls {
  // The counters live outside the fake because `PrepareForUpload` receives the fake as a
  // unique_ptr and may have destroyed it by the time the test looks at them.
  int loads = 0, resizes = 0, saves = 0;
  int resizeSide = 0, quality = 0;
  std::string savePath;
};

class FakeDib : public ImageObject {
 public:
  FakeDib(Calls& c, int w, int h, bool loadOk, bool resizeOk, bool saveOk, bool throwOnLoad)
      : c_(c), w_(w), h_(h), loadOk_(loadOk), resizeOk_(resizeOk), saveOk_(saveOk), throw_(throwOnLoad) {}
  bool LoadFromFile(const std::string&) override {
    ++c_.loads;
    if (throw_) throw std::runtime_error("library fault");
    return loadOk_;
  }
  int32_t Width() const override { return w_; }
  int32_t Height() const override { return h_; }
  bool ResizeToFit(int32_t side) override {
    ++c_.resizes;
    c_.resizeSide = side;
    return resizeOk_;
  }
  bool SaveAsJpeg(const std::string& path, int32_t quality) override {
    ++c_.saves;
    c_.savePath = path;
    c_.quality = quality;
    if (saveOk_) test::WriteBytes(path, "jpeg");
    return saveOk_;
  }
  bool Draw(RgbaBitmap&, const PixelRect&) override { return false; }
  std::string LastError() const override { return "fake reason"; }

 private:
  Calls& c_;
  int w_, h_;
  bool loadOk_, resizeOk_, saveOk_, throw_;
};

TEST_F(ConversionTest, DecisionOrder) {
  struct Case {
    const char* name;
    const char* file;
    int size;
    int w, h;
    bool loadOk, resizeOk, saveOk, throws;
    int loads, resizes, saves;
    const char* result;  // "queued", "temp" or ""
    const char* reason;  // why the result is empty
  } cases[] = {
      {"jpeg original", "a.jpg", 0, 4000, 3000, true, true, true, false, 0, 0, 0, "queued", ""},
      {"png original", "a.png", 0, 4000, 3000, true, true, true, false, 1, 0, 1, "temp", ""},
      {"fits", "a.jpg", 1600, 800, 600, true, true, true, false, 1, 0, 1, "temp", ""},
      {"one side over", "a.jpg", 1600, 1000, 1601, true, true, true, false, 1, 1, 1, "temp", ""},
      {"size -1", "a.jpg", -1, 4000, 3000, true, true, true, false, 1, 0, 1, "temp", ""},
      {"load fails", "a.jpg", 1600, 4000, 3000, false, true, true, false, 1, 0, 0, "", "fake reason"},
      {"resize fails", "a.jpg", 1600, 4000, 3000, true, false, true, false, 1, 1, 0, "", "fake reason"},
      {"save fails", "a.png", 0, 40, 30, true, true, false, false, 1, 0, 1, "", "fake reason"},
      {"library throws", "a.png", 1600, 40, 30, true, true, true, true, 1, 0, 0, "", "library fault"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Calls calls;
    const std::string src = dir_.file(c.file);
    const PreparedFile prepared = PrepareForUpload(src, c.size, [&] {
      return std::make_unique<FakeDib>(calls, c.w, c.h, c.loadOk, c.resizeOk, c.saveOk, c.throws);
    });
    const std::string& out = prepared.path;
    EXPECT_EQ(prepared.error, c.reason);
    EXPECT_EQ(calls.loads, c.loads);
    EXPECT_EQ(calls.resizes, c.resizes);
    EXPECT_EQ(calls.saves, c.saves);
    if (c.resizes) {
      EXPECT_EQ(calls.resizeSide, c.size);
    }
    if (c.saves) {
      EXPECT_EQ(calls.quality, 70);
      EXPECT_EQ(std::filesystem::path(calls.savePath).extension(), ".tmp");
    }
    const std::string want = std::string(c.result) == "queued" ? src
                             : std::string(c.result) == "temp" ? calls.savePath
                                                               : "";
    EXPECT_EQ(out, want);
    // Only a returned temp file remains.
    EXPECT_EQ(TempFiles().size(), std::string(c.result) == "temp" ? 1u : 0u);
    if (!out.empty() && out != src) std::filesystem::remove(out);
  }
}

}  // namespace
}  // namespace skylift
