// The sandbox's Flickr upload endpoint: body layout checks, signature and token, storage.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

#include "FlickrWire.h"
#include "TempDir.h"

namespace skylift::test {
namespace {

using namespace flickr;

// Random bytes salted with pieces that look like the delimiter, so that a reader which splits
// its input badly or matches a partial delimiter changes the file.
std::string TrickyBytes(size_t size) {
  std::mt19937 gen(1234);
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  const std::string near[] = {
      "\r\n--" + kBoundary.substr(0, 30), "\r\n--", "\r\n\r\n", "\r", "--" + kBoundary, "\r\n-" + kBoundary};
  for (size_t at = 100, i = 0; at + 64 < size; at += 4093, ++i) {
    const std::string& piece = near[i % std::size(near)];
    s.replace(at, piece.size(), piece);
  }
  return s;
}

std::string ReadFile(const std::string& path) { return TempDir::read(path); }

UploadForm FormFor(const Grant& g, std::string bytes) {
  UploadForm f;
  f.token = g.token;
  f.bytes = std::move(bytes);
  return f;
}

TEST(FlickrUpload, CorrectBodyIsStoredByteForByte) {
  Sandbox sb;
  const Grant g = GrantToken(sb, "alice");
  for (const size_t size : {size_t(1), size_t(5000), size_t(3 * 1024 * 1024 + 17)}) {
    UploadForm f = FormFor(g, TrickyBytes(size));
    const HttpReply r = Upload(sb, f);
    ASSERT_EQ(r.status, 200);
    ASSERT_NE(r.body.find("<status>ok</status>"), std::string::npos) << r.body;
    const std::string id = Text(r.body, "photoid");
    ASSERT_FALSE(id.empty()) << r.body;
    const std::string path = sb.dataDir() + "/flickr/alice/default/" + id + "-IMG_0001.jpg";
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_TRUE(ReadFile(path) == f.bytes) << "stored file differs for size " << size;
  }
  // Only the finished files are there: no partial files left behind.
  for (const auto& name : FilesUnder(sb.dataDir()))
    EXPECT_EQ(name.find(".incoming"), std::string::npos) << name;
}

TEST(FlickrUpload, FieldValuesAreTakenAsSent) {
  Sandbox sb;
  const Grant g = GrantToken(sb, "alice");
  UploadForm f = FormFor(g, "jpeg bytes");
  f.title = "100% \"%s\" & <b>";
  f.description = "line one\r\nline two";
  f.tags = "a b";
  f.ispublic = "1";
  const HttpReply r = Upload(sb, f);
  EXPECT_NE(r.body.find("<status>ok</status>"), std::string::npos) << r.body;
}

struct BrokenBody {
  const char* what;
  std::function<void(std::string& contentType, std::string& body)> spoil;
};

TEST(FlickrUpload, BodiesOutOfLayoutAreRefusedAndLeaveNothing) {
  Sandbox sb;
  const Grant g = GrantToken(sb, "alice");
  const UploadForm form = FormFor(g, TrickyBytes(20000));
  auto bodyWith = [&](const Fields& fields) { return Body(fields, form); };
  auto replace = [](std::string& s, const std::string& from, const std::string& to) {
    const size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    s.replace(at, from.size(), to);
  };
  const std::vector<BrokenBody> cases = {
      {"two fields swapped",
       [&](std::string&, std::string& b) {
         Fields f = form.Fields9();
         std::swap(f[6], f[7]);  // ispublic before isfriend
         b = bodyWith(f);
       }},
      {"a field missing",
       [&](std::string&, std::string& b) {
         Fields f = form.Fields9();
         f.erase(f.begin() + 5);
         b = bodyWith(f);
       }},
      {"an extra field",
       [&](std::string&, std::string& b) {
         Fields f = form.Fields9();
         f.emplace_back("safety_level", "1");
         b = bodyWith(f);
       }},
      {"extra header line in a field",
       [&](std::string&, std::string& b) {
         replace(b, "name=\"title\"\r\n", "name=\"title\"\r\nContent-Type: text/plain\r\n");
       }},
      {"quoted differently", [&](std::string&, std::string& b) { replace(b, "name=\"tags\"", "name=tags"); }},
      {"CR LF before the first delimiter", [&](std::string&, std::string& b) { b = "\r\n" + b; }},
      {"no CR LF after the closing delimiter", [&](std::string&, std::string& b) { b.resize(b.size() - 2); }},
      {"bytes after the closing delimiter", [&](std::string&, std::string& b) { b += "trailing"; }},
      {"body cut before the closing delimiter",
       [&](std::string&, std::string& b) { b.resize(b.size() - kBoundary.size() - 8); }},
      {"photo part with a content type",
       [&](std::string&, std::string& b) {
         replace(b, "Content-Type: \r\n", "Content-Type: image/jpeg\r\n");
       }},
      {"photo part without its content type line",
       [&](std::string&, std::string& b) { replace(b, "\"\r\nContent-Type: \r\n", "\"\r\n"); }},
      {"photo part under another name",
       [&](std::string&, std::string& b) { replace(b, "name=\"photo\"", "name=\"file\""); }},
      {"delimiter line with trailing blanks",
       [&](std::string&, std::string& b) {
         replace(b, kBoundary + "\r\nContent-Disposition: form-data; name=\"api_key\"",
                 kBoundary + "  \r\nContent-Disposition: form-data; name=\"api_key\"");
       }},
      {"header line ended by LF only",
       [&](std::string&, std::string& b) {
         replace(b, "name=\"auth_token\"\r\n\r\n", "name=\"auth_token\"\n\r\n");
       }},
      {"not multipart", [&](std::string& ct, std::string&) { ct = "application/octet-stream"; }},
      {"quoted boundary parameter",
       [&](std::string& ct, std::string&) { ct = "multipart/form-data; boundary=\"" + kBoundary + "\""; }},
      {"boundary of another client",
       [&](std::string& ct, std::string& b) {
         const std::string other = "------------------------7a9cc3715c4cfbc0";
         ct = "multipart/form-data; boundary=" + other;
         b = Body(form.Fields9(), form, other);
       }},
      {"boundary stamp that is no time",
       [&](std::string& ct, std::string& b) {
         const std::string other = std::string(27, '-') + "139909142530045";  // month 13
         ct = "multipart/form-data; boundary=" + other;
         b = Body(form.Fields9(), form, other);
       }},
  };
  for (const auto& c : cases) {
    std::string contentType = "multipart/form-data; boundary=" + kBoundary;
    std::string body = Body(form.Fields9(), form);
    c.spoil(contentType, body);
    const HttpReply r = HttpRequest("POST", sb.flickrUploadUrl() + "/services/upload/", contentType, body);
    EXPECT_EQ(r.status, 200) << c.what;
    EXPECT_NE(r.body.find("<status>fail</status>"), std::string::npos) << c.what << r.body;
    EXPECT_EQ(Text(r.body, "error"), "400") << c.what << ": " << r.body;
  }
  EXPECT_TRUE(FilesUnder(sb.dataDir() + "/flickr").empty());
  // The untouched body still goes through.
  EXPECT_FALSE(Text(Upload(sb, form).body, "photoid").empty());
}

TEST(FlickrUpload, KeySignatureTokenAndSizeChecks) {
  Sandbox sb;
  const Grant writer = GrantToken(sb, "alice");
  const Grant reader = GrantToken(sb, "bob", "read");
  struct Case {
    const char* what;
    std::function<void(UploadForm&)> change;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"unknown key", [](UploadForm& f) { f.key = "other"; }, "100"},
      {"wrong secret", [](UploadForm& f) { f.secret = "not-the-secret"; }, "96"},
      {"unknown token", [](UploadForm& f) { f.token = "72157-nope"; }, "98"},
      {"empty token", [](UploadForm& f) { f.token.clear(); }, "98"},
      {"read-only token", [&](UploadForm& f) { f.token = reader.token; }, "99"},
      {"empty file", [](UploadForm& f) { f.bytes.clear(); }, "4"},
  };
  for (const auto& c : cases) {
    UploadForm f = FormFor(writer, "some bytes");
    c.change(f);
    const HttpReply r = Upload(sb, f);
    EXPECT_NE(r.body.find("<status>fail</status>"), std::string::npos) << c.what << r.body;
    EXPECT_EQ(Text(r.body, "error"), c.code) << c.what << ": " << r.body;
    EXPECT_FALSE(Text(r.body, "verbose").empty()) << c.what;
  }
  // A signature over the fields in sending order rather than sorted order is wrong too.
  UploadForm f = FormFor(writer, "x");
  Fields fields = f.Fields9();
  std::string unsorted = kSecret;
  for (size_t i = 1; i < fields.size(); ++i) unsorted += fields[i].first + fields[i].second;
  fields[0].second = MD5Hex(unsorted);
  EXPECT_EQ(Text(Upload(sb, Body(fields, f)).body, "error"), "96");
  EXPECT_TRUE(FilesUnder(sb.dataDir() + "/flickr").empty());
}

TEST(FlickrUpload, FileNamesCannotLeaveTheAlbumFolder) {
  Sandbox sb;
  const Grant g = GrantToken(sb, "alice");
  UploadForm f = FormFor(g, "bytes");
  f.fileName = "../../../escape\".jpg";
  const HttpReply r = Upload(sb, f);
  const std::string id = Text(r.body, "photoid");
  ASSERT_FALSE(id.empty()) << r.body;
  EXPECT_EQ(FilesUnder(sb.dataDir()),
            std::vector<std::string>{"flickr/alice/default/" + id + "-escape\".jpg"});
}

}  // namespace
}  // namespace skylift::test
