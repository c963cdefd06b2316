// The Facebook upload body, byte for byte: the signed field lines in their order, the file part
// without a field name, the closing delimiter; in memory and read in pieces from disk alike.
#include <gtest/gtest.h>

#include <ctime>

#include "TempDir.h"
#include "services/facebook/FacebookUploadBody.h"
#include "services/facebook/FacebookClient.h"
#include "text/Digest.h"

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

const std::string kBoundary = "---------------------------031509142530045";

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

std::string FieldPart(bool first, const std::string& name, const std::string& value) {
  return std::string(first ? "--" : "\r\n--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" +
         name + "\"\r\n\r\n" + value;
}

struct UploadCase {
  const char* title;
  std::string albumId;
  std::string caption;
  std::string fileName;      // as on disk
  std::string sentFileName;  // as written between the quotes
};

TEST(FaceUploadBody, SignedFieldsThenFileThenDelimiter) {
  const std::string jpeg = std::string("\xff\xd8\xff\xe0", 4) + std::string(70000, '\x5a') + "\r\n--" +
                           kBoundary + "\r\n" + std::string("\xff\xd9", 2);
  const std::vector<UploadCase> cases = {
      {"default album", "", "IMG_0001.JPG", "converted.jpg", "converted.jpg"},
      {"with album", "100004321_7", "IMG_0001.JPG", "converted.jpg", "converted.jpg"},
      {"caption with & = and non-ASCII", "55", "Strand & Meer = Glück, Ærø 東京.jpg", "x.jpg", "x.jpg"},
      {"caption with %s, quotes and a line break", "", "50% \"off\"\r\nnext", "p.jpg", "p.jpg"},
      {"file name with quote and line break", "", "c", "a\"b\rc\nd.jpg", "a%22b%0Dc%0Ad.jpg"},
      {"empty caption", "9", "", "e.jpg", "e.jpg"},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string path = dir.write(c.fileName, jpeg);
    FacebookClient fb("app-key", "app-secret");
    fb.SetSession("100004321", "sess-key-1");
    fb.SetAlbumId(c.albumId);

    // The lines as the service lays them out, and their signature computed here.
    std::vector<std::pair<std::string, std::string>> fields;
    if (!c.albumId.empty()) fields.emplace_back("aid", c.albumId);
    fields.insert(fields.end(), {{"api_key", "app-key"},
                                 {"call_id", "100004321"},
                                 {"caption", c.caption},
                                 {"method", "Photos.upload"},
                                 {"session_key", "sess-key-1"},
                                 {"uid", "100004321"},
                                 {"v", "1.0"}});
    std::string sigInput;
    for (const auto& [n, v] : fields) sigInput += n + "=" + v;
    fields.emplace_back("sig", MD5Hex(sigInput + "app-secret"));

    std::string expected;
    for (size_t i = 0; i < fields.size(); ++i)
      expected += FieldPart(i == 0, fields[i].first, fields[i].second);
    expected += "\r\n--" + kBoundary + "\r\nContent-Disposition: form-data; filename=\"" + c.sentFileName +
                "\"\r\nContent-Type: image/jpeg\r\n\r\n" + jpeg + "\r\n--" + kBoundary + "--\r\n";

    FacebookUploadBody body(LocalTime(2009, 3, 15, 14, 25, 30, 45));
    body.AddFields(fb.UploadLines(c.caption));
    body.AddFile(path, "image/jpeg");
    body.Finish();
    EXPECT_EQ(body.ContentType(), "multipart/form-data; boundary=" + kBoundary);
    EXPECT_TRUE(body.FirstPart());
    ASSERT_EQ(body.Size(), expected.size());
    EXPECT_EQ(body.ToString(), expected);
    for (size_t piece : {1u, 7u, 4096u, 1u << 20}) EXPECT_EQ(ReadInPieces(body, piece), expected) << piece;
  }
}

TEST(FaceUploadBody, FileIsReadWhenSentNotWhenAdded) {
  // Streamed from disk: the body holds the file's bytes only while they are read.
  test::TempDir dir;
  const std::string path = dir.write("big.jpg", std::string(3 << 20, 'j'));
  FacebookUploadBody body(LocalTime(2009, 3, 15, 14, 25, 30, 45));
  body.AddField("a", "1");
  body.AddFile(path, "image/jpeg");
  body.Finish();
  const std::string head =
      FieldPart(true, "a", "1") + "\r\n--" + kBoundary +
      "\r\nContent-Disposition: form-data; filename=\"big.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n";
  const std::string tail = "\r\n--" + kBoundary + "--\r\n";
  EXPECT_EQ(body.Size(), head.size() + (3u << 20) + tail.size());
  const std::string bytes = ReadInPieces(body, 65536);
  EXPECT_EQ(bytes.substr(0, head.size()), head);
  EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
}

TEST(FaceUploadBody, PartOrderRules) {
  test::TempDir dir;
  const std::string path = dir.write("f.jpg", "DATA");
  const std::string filePart =
      "\r\n--" + kBoundary +
      "\r\nContent-Disposition: form-data; filename=\"f.jpg\"\r\nContent-Type: \r\n\r\nDATA";
  const std::string end = "\r\n--" + kBoundary + "--\r\n";
  {
    SCOPED_TRACE("a file first starts with CR LF; a field after it opens with CR LF too");
    FacebookUploadBody body(LocalTime(2009, 3, 15, 14, 25, 30, 45));
    body.AddFile(path, "");
    body.AddField("late", "v");
    body.Finish();
    EXPECT_EQ(body.ToString(), filePart + FieldPart(false, "late", "v") + end);
  }
  {
    SCOPED_TRACE("after Finish the next field starts without CR LF");
    FacebookUploadBody body(LocalTime(2009, 3, 15, 14, 25, 30, 45));
    body.AddFields({"a=1", "b==2=", "novalue", "=v"});
    body.Finish();
    body.AddField("again", "x");
    EXPECT_EQ(body.ToString(), FieldPart(true, "a", "1") + FieldPart(false, "b", "=2=") +
                                   FieldPart(false, "novalue", "") + FieldPart(false, "", "v") + end +
                                   FieldPart(true, "again", "x"));
  }
}

TEST(FaceUploadBody, FileThatCannotBeOpenedLeavesBodyUnchanged) {
  FacebookUploadBody body(LocalTime(2009, 3, 15, 14, 25, 30, 45));
  body.AddField("a", "1");
  const uint64_t before = body.Size();
  EXPECT_THROW(body.AddFile("/nonexistent/dir/x.jpg", "image/jpeg"), ByteSourceError);
  EXPECT_EQ(body.Size(), before);
}

}  // namespace
}  // namespace skylift
