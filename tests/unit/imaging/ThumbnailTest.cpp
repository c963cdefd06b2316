// Thumbnails for the duplicate-name question.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "SampleImages.h"
#include "TempDir.h"
#include "imaging/Thumbnail.h"

namespace skylift {
namespace {

int Alpha(const RgbaBitmap& b, int x, int y) { return b.pixels[(size_t(y) * b.width + x) * 4 + 3]; }

TEST(Thumbnail, FitsA48BoxWithProportionsKept) {
  test::TempDir dir;
  struct Case {
    const char* name;
    const char* format;
    int w, h;
    int orientation;
    int picW, picH;  // the picture inside the 48 x 48 box
  } cases[] = {
      {"wide.jpg", "jpeg", 400, 200, 1, 48, 24},   {"tall.png", "png", 100, 400, 1, 12, 48},
      {"turned.jpg", "jpeg", 400, 200, 6, 24, 48}, {"small.png", "png", 20, 10, 1, 20, 10},  // never enlarged
      {"square.tif", "tiff", 300, 300, 1, 48, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    test::WriteSample(path, c.format, c.w, c.h, {.orientation = c.orientation});
    auto t = MakeThumbnail(path);
    ASSERT_TRUE(t.has_value());
    ASSERT_EQ(t->width, 48);
    ASSERT_EQ(t->height, 48);
    ASSERT_EQ(t->pixels.size(), 48u * 48u * 4u);
    // Opaque exactly where the picture is, centred; transparent around it.
    const int x0 = (48 - c.picW) / 2, y0 = (48 - c.picH) / 2;
    int opaque = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 48; ++x) {
        const bool inside = x >= x0 && x < x0 + c.picW && y >= y0 && y < y0 + c.picH;
        EXPECT_EQ(Alpha(*t, x, y), inside ? 255 : 0) << x << "," << y;
        opaque += Alpha(*t, x, y) == 255;
      }
    EXPECT_EQ(opaque, c.picW * c.picH);
  }
}

TEST(Thumbnail, NoneForWhatIsNotAReadableImage) {
  test::TempDir dir;
  test::WriteBytes(dir.file("text.jpg"), "hello");
  test::WriteBytes(dir.file("secret.enc"), "encrypted bytes");
  test::WriteSample(dir.file("good.jpg"), "jpeg", 200, 100);
  const std::string bytes = test::ReadBytes(dir.file("good.jpg"));
  test::WriteBytes(dir.file("cut.jpg"), bytes.substr(0, bytes.size() / 2));
  test::WritePngHeaderOnly(dir.file("huge.png"), 100000, 100000);
  for (const char* name : {"text.jpg", "secret.enc", "cut.jpg", "huge.png", "missing.jpg"})
    EXPECT_FALSE(MakeThumbnail(dir.file(name)).has_value()) << name;
}

TEST(Thumbnail, FromWorkerThreads) {
  test::TempDir dir;
  test::WriteSample(dir.file("a.jpg"), "jpeg", 640, 480);
  test::WriteSample(dir.file("b.png"), "png", 480, 640);
  std::optional<RgbaBitmap> a, b;
  std::thread ta([&] { a = MakeThumbnail(dir.file("a.jpg")); });
  std::thread tb([&] { b = MakeThumbnail(dir.file("b.png")); });
  ta.join();
  tb.join();
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(Alpha(*a, 24, 24), 255);
  EXPECT_EQ(Alpha(*b, 24, 24), 255);
}

}  // namespace
}  // namespace skylift
