#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "TempDir.h"
#include "net/MultipartFormBody.h"

namespace skylift {
namespace {

std::chrono::system_clock::time_point LocalTime(int y, int mon, int d, int h, int mi, int s, int ms) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t)) + std::chrono::milliseconds(ms);
}

TEST(FormData, BoundaryIsHyphensAndLocalStamp) {
  MultipartFormBody body(LocalTime(2009, 3, 15, 14, 25, 30, 45));
  EXPECT_EQ(body.Boundary(), "---------------------------031509142530045");
  EXPECT_EQ(body.Boundary().size(), 42u);
  EXPECT_EQ(body.ContentType(), "multipart/form-data; boundary=---------------------------031509142530045");
  EXPECT_EQ(MakeFormBoundary(LocalTime(2010, 12, 1, 0, 0, 0, 999)),
            "---------------------------120110000000999");
}

// One step of building a body.
struct Step {
  enum Kind { Field, File, Finish } kind;
  std::string name = {}, value = {}, fileName = {}, contentType = {};
};

struct Case {
  const char* title;
  std::vector<Step> steps;
  std::string expected;  // with B standing for the boundary
};

std::string WithBoundary(const std::string& pattern, const std::string& b) {
  std::string out;
  for (char c : pattern)
    if (c == '\x01')
      out += b;
    else
      out += c;
  return out;
}

// Reads the body the way the HTTP client does: in pieces of a given size.
std::string ReadInPieces(ByteSource& src, size_t piece) {
  std::string out;
  std::string buf(piece, '\0');
  uint64_t off = 0;
  while (size_t n = src.ReadAt(off, buf.data(), piece)) {
    out.append(buf.data(), n);
    off += n;
  }
  return out;
}

TEST(FormData, BodyBytesInMemoryAndStreamed) {
  const std::string jpeg =
      std::string("\xff\xd8\xff\xe0", 4) + std::string(5000, '\0') + "%s\r\n--" + "\xff\xd9";
  // \x01 marks the boundary in the expected bytes.
  const std::vector<Case> cases = {
      {"fields only",
       {{Step::Field, "api_key", "k1"}, {Step::Field, "title", "IMG_0001.jpg"}, {Step::Finish}},
       "--\x01\r\nContent-Disposition: form-data; name=\"api_key\"\r\n\r\nk1"
       "\r\n--\x01\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nIMG_0001.jpg"
       "\r\n--\x01--\r\n"},
      {"file only: starts with CR LF",
       {{Step::File, "photo", "", "a.jpg", "image/jpeg"}, {Step::Finish}},
       "\r\n--\x01\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"a.jpg\"\r\n"
       "Content-Type: image/jpeg\r\n\r\n<FILE>\r\n--\x01--\r\n"},
      {"fields and file, empty content type",
       {{Step::Field, "api_sig", "abc"},
        {Step::Field, "tags", ""},
        {Step::File, "photo", "", "x.tmp", ""},
        {Step::Finish}},
       "--\x01\r\nContent-Disposition: form-data; name=\"api_sig\"\r\n\r\nabc"
       "\r\n--\x01\r\nContent-Disposition: form-data; name=\"tags\"\r\n\r\n"
       "\r\n--\x01\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"x.tmp\"\r\n"
       "Content-Type: \r\n\r\n<FILE>\r\n--\x01--\r\n"},
      {"percent signs are bytes",
       {{Step::Field, "title", "100% %s %% %d"}, {Step::Finish}},
       "--\x01\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\n100% %s %% %d\r\n--\x01--\r\n"},
      {"field after file, and after Finish the first part again",
       {{Step::File, "photo", "", "a.jpg", "image/jpeg"},
        {Step::Field, "late", "v"},
        {Step::Finish},
        {Step::Field, "again", "w"}},
       "\r\n--\x01\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"a.jpg\"\r\n"
       "Content-Type: image/jpeg\r\n\r\n<FILE>"
       "\r\n--\x01\r\nContent-Disposition: form-data; name=\"late\"\r\n\r\nv\r\n--\x01--\r\n"
       "--\x01\r\nContent-Disposition: form-data; name=\"again\"\r\n\r\nw"},
      {"quotes in names stay, in file names they and line breaks are escaped",
       {{Step::Field, "na\"me", "va\"lue"},
        {Step::File, "photo", "", "my \"best\"\r\nshot%22.jpg", "image/jpeg"},
        {Step::Finish}},
       "--\x01\r\nContent-Disposition: form-data; name=\"na\"me\"\r\n\r\nva\"lue"
       "\r\n--\x01\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"my "
       "%22best%22%0D%0Ashot%22.jpg\"\r\n"
       "Content-Type: image/jpeg\r\n\r\n<FILE>\r\n--\x01--\r\n"},
      {"non-ASCII file name bytes stay",
       {{Step::File, "photo", "", "caf\xc3\xa9.jpg", ""}, {Step::Finish}},
       "\r\n--\x01\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"caf\xc3\xa9.jpg\"\r\n"
       "Content-Type: \r\n\r\n<FILE>\r\n--\x01--\r\n"},
  };
  test::TempDir dir;
  const std::string path = dir.write("photo.jpg", jpeg);
  for (bool fromFile : {false, true}) {
    for (const auto& c : cases) {
      MultipartFormBody body;
      for (const auto& s : c.steps) {
        if (s.kind == Step::Field) body.AddField(s.name, s.value);
        if (s.kind == Step::File)
          body.AddStream(s.name, s.fileName, s.contentType,
                         fromFile ? std::shared_ptr<ByteSource>(FileSource::Open(path))
                                  : std::make_shared<MemorySource>(jpeg));
        if (s.kind == Step::Finish) body.Finish();
      }
      std::string expected = WithBoundary(c.expected, body.Boundary());
      if (size_t p = expected.find("<FILE>"); p != std::string::npos) expected.replace(p, 6, jpeg);
      EXPECT_EQ(body.Size(), expected.size()) << c.title;
      EXPECT_EQ(body.ToString(), expected) << c.title;
      for (size_t piece : {1u, 7u, 4096u, 1u << 20})
        EXPECT_EQ(ReadInPieces(body, piece), expected) << c.title << " in pieces of " << piece;
    }
  }
}

TEST(FormData, FirstPartFlag) {
  MultipartFormBody body;
  EXPECT_TRUE(body.FirstPart());
  body.AddStream("photo", "a", "", std::make_shared<MemorySource>("x"));
  EXPECT_TRUE(body.FirstPart());  // the file part leaves it alone
  body.AddField("a", "b");
  EXPECT_FALSE(body.FirstPart());
  body.Finish();
  EXPECT_TRUE(body.FirstPart());
}

TEST(FormData, LargeFileIsNotCopiedIntoMemory) {
  test::TempDir dir;
  const std::string path = dir.file("big.bin");
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(ftruncate(fileno(f), 3ll << 30), 0);  // sparse: takes no disk space
    std::fclose(f);
  }
  MultipartFormBody body;
  body.AddField("api_key", "k");
  body.AddStream("photo", "big.bin", "", FileSource::Open(path));
  body.Finish();
  const std::string b = body.Boundary();
  const std::string head =
      "--" + b + "\r\nContent-Disposition: form-data; name=\"api_key\"\r\n\r\nk\r\n--" + b +
      "\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"big.bin\"\r\nContent-Type: \r\n\r\n";
  EXPECT_EQ(body.Size(), head.size() + (3ull << 30) + b.size() + 8);
  std::string gotHead(head.size(), '\0');
  ASSERT_EQ(body.ReadAt(0, gotHead.data(), gotHead.size()), head.size());
  EXPECT_EQ(gotHead, head);
  // The last bytes are the closing delimiter, read straight from the segments.
  const std::string tail = "\r\n--" + body.Boundary() + "--\r\n";
  std::string got(tail.size(), '\0');
  ASSERT_EQ(body.ReadAt(body.Size() - tail.size(), got.data(), got.size()), tail.size());
  EXPECT_EQ(got, tail);
  char zero[4];
  ASSERT_EQ(body.ReadAt(body.Size() - tail.size() - 4, zero, 4), 4u);
  EXPECT_EQ(std::string(zero, 4), std::string(4, '\0'));
}

}  // namespace
}  // namespace skylift
