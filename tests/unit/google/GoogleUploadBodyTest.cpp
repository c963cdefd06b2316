// The Picasa upload body, byte for byte: the layout is written out here piece by piece from the
// protocol's description and compared with what the body produces for a table of titles and
// file contents.
#include <gtest/gtest.h>

#include "TempDir.h"
#include "services/picasa/PicasaUploadBody.h"

namespace skylift {
namespace {

const std::string CRLF = "\r\n";

// The bytes a body must hold for this title text (already as the entry carries it) and file.
std::string ExpectedBody(const std::string& titleText, const std::string& file, const std::string& type) {
  std::string b;
  b += CRLF + "Media multipart posting" + CRLF;
  b += "--END_OF_PART" + CRLF;
  b += "Content-Disposition: related; name=\"atom+xml\"" + CRLF;
  b += "Content-Type: application/atom+xml; charset=utf8;" + CRLF + CRLF;
  b += "<entry xmlns='http://www.w3.org/2005/Atom'>" + CRLF;
  b += "<title>" + titleText + "</title><summary>" + CRLF;
  b += "</summary><category scheme=\"http://schemas.google.com/g/2005#kind\" "
       "term=\"http://schemas.google.com/photos/2007#photo\"/>" +
       CRLF;
  b += "</entry>" + CRLF + CRLF;
  b += "--END_OF_PART";
  b += CRLF + "Content-Disposition: related; name=\"" + type + "\"" + CRLF;
  b += "Content-Type: " + type + ";" + CRLF + CRLF;
  b += file;
  b += CRLF + "--END_OF_PART--" + CRLF + CRLF;
  return b;
}

TEST(GoogleUploadBody, ContentType) {
  PicasaUploadBody body;
  EXPECT_EQ(body.ContentType(), "multipart/related; boundary=\"END_OF_PART\";");
  EXPECT_EQ(body.Size(), 0u);
}

TEST(GoogleUploadBody, LayoutByteForByte) {
  struct Case {
    std::string title;      // as the caller hands it in
    std::string titleText;  // as the entry must carry it
    std::string file;
  } cases[] = {
      {"IMG_0001.JPG", "IMG_0001.JPG", "\xFF\xD8\xFF\xE0jpeg\xFF\xD9"},
      {"", "", ""},
      {"Tom & Jerry <3> \"q\" 'a'.jpg", "Tom &amp; Jerry &lt;3&gt; \"q\" 'a'.jpg", "x"},
      {"&amp;.jpg", "&amp;amp;.jpg", "x"},
      {"Ærø – 東京 😀.jpg", "Ærø – 東京 😀.jpg", "x"},
      // Bytes that are not UTF-8 (a Latin-1 file name) and control characters XML forbids become
      // U+FFFD, so the entry stays well-formed.
      {"caf\xE9.jpg", "caf\xEF\xBF\xBD.jpg", "x"},
      {"a\x01"
       "b\tc.jpg",
       "a\xEF\xBF\xBD"
       "b\tc.jpg",
       "x"},
      {"\xC0\xAF\xED\xA0\x80.jpg", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.jpg", "x"},
      {"%s%%.jpg", "%s%%.jpg", "x"},
      // File contents pass untouched, line breaks and the boundary's own text included.
      {"crlf.jpg", "crlf.jpg", "a\r\nb\nc\r\n--END_OF_PART\r\n"},
      {"zeros.jpg", "zeros.jpg", std::string(70000, '\0')},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.write("photo.jpg", c.file);
    PicasaUploadBody body;
    body.AddEntry(c.title);
    body.AddFile(path, "image/jpeg");
    const std::string expected = ExpectedBody(c.titleText, c.file, "image/jpeg");
    EXPECT_EQ(body.Size(), expected.size()) << c.title;
    EXPECT_EQ(body.ToString(), expected) << c.title;
  }
}

TEST(GoogleUploadBody, MediaPartNamedAfterItsContentType) {
  PicasaUploadBody body;
  body.AddEntry("t");
  body.AddStream(std::make_shared<MemorySource>("PNG"), "image/png");
  EXPECT_EQ(body.ToString(), ExpectedBody("t", "PNG", "image/png"));
}

// The file is read while the body is sent, never copied in: the body only knows its size until
// then, and a file that shrank in between is an error, not a short body.
TEST(GoogleUploadBody, FileIsStreamedFromDisk) {
  test::TempDir dir;
  const std::string content(300000, 'p');
  const std::string path = dir.write("big.jpg", content);
  PicasaUploadBody body;
  body.AddEntry("big.jpg");
  body.AddFile(path, "image/jpeg");
  const std::string expected = ExpectedBody("big.jpg", content, "image/jpeg");
  ASSERT_EQ(body.Size(), expected.size());
  // Read in small odd pieces, as the sender does.
  std::string read;
  char buf[777];
  for (uint64_t off = 0; off < body.Size();) {
    const size_t n = body.ReadAt(off, buf, sizeof buf);
    ASSERT_GT(n, 0u);
    read.append(buf, n);
    off += n;
  }
  EXPECT_EQ(read, expected);

  dir.write("big.jpg", "short");
  EXPECT_THROW(body.ToString(), ByteSourceError);
}

TEST(GoogleUploadBody, MissingFileLeavesTheBodyUnchanged) {
  test::TempDir dir;
  PicasaUploadBody body;
  body.AddEntry("a.jpg");
  const std::string before = body.ToString();
  EXPECT_THROW(body.AddFile(dir.file("missing.jpg"), "image/jpeg"), ByteSourceError);
  EXPECT_EQ(body.ToString(), before);
}

TEST(GoogleUploadBody, TitleText) {
  EXPECT_EQ(AtomTitleText("a&b<c>d"), "a&amp;b&lt;c&gt;d");
  EXPECT_EQ(AtomTitleText("\r\n\t"), "\r\n\t");
  EXPECT_EQ(AtomTitleText(std::string("\0", 1)), "\xEF\xBF\xBD");
  EXPECT_EQ(AtomTitleText("\xEF\xBF\xBE"), "\xEF\xBF\xBD");  // U+FFFE is no XML character
  EXPECT_EQ(AtomTitleText("\xF4\x90\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace skylift
