// The sandbox's streaming multipart reader: the same parts whatever the input's pieces, and the
// layout faults a strict peer must see.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Multipart.h"

namespace skylift::sandbox {
namespace {

const std::string kB = "---------------------------031509142530045";

struct Part {
  std::vector<std::string> headers;
  std::string data;
  bool ended = false;
  bool operator==(const Part& o) const { return headers == o.headers && data == o.data && ended == o.ended; }
};

struct Result {
  bool ok = false;
  std::string error, preamble, epilogue;
  std::vector<Part> parts;
};

// Feeds the body in pieces cut at the given offsets.
Result Read(const std::string& body, const std::vector<size_t>& cuts = {}) {
  Result r;
  MultipartReader reader(kB, {
                                 [&](const std::vector<std::string>& h, std::string&) {
                                   r.parts.push_back({h, {}, false});
                                   return true;
                                 },
                                 [&](std::string_view d, std::string&) {
                                   r.parts.back().data.append(d);
                                   return true;
                                 },
                                 [&](std::string&) {
                                   r.parts.back().ended = true;
                                   return true;
                                 },
                             });
  size_t from = 0;
  bool fed = true;
  for (size_t cut : cuts) {
    fed = reader.Feed(std::string_view(body).substr(from, cut - from)) && fed;
    from = cut;
  }
  fed = reader.Feed(std::string_view(body).substr(from)) && fed;
  r.ok = reader.Finish() && fed;
  r.error = reader.error();
  r.preamble = reader.preamble();
  r.epilogue = reader.epilogue();
  return r;
}

// File bytes that come close to a delimiter without being one: "--B" right after the headers
// and without CR LF before it, a CR LF "--" with all but the last character of B, line breaks.
std::string FileBytes() {
  std::string s = "--" + kB + "\r\n\r\n--" + kB.substr(0, kB.size() - 1) + "Z\r\n\r\n-\r\n--";
  std::mt19937 gen(7);
  for (int i = 0; i < 300; ++i) s += static_cast<char>(gen() & 0xFF);
  return s + "\r\n--" + kB.substr(0, 10);
}

std::string SampleBody() {
  return "--" + kB + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue one" + "\r\n--" + kB +
         "\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n" + "\r\n--" + kB +
         "\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"p.jpg\"\r\n"
         "Content-Type: \r\n\r\n" +
         FileBytes() + "\r\n--" + kB + "--\r\n";
}

std::vector<Part> SampleParts() {
  return {
      {{"Content-Disposition: form-data; name=\"a\""}, "value one", true},
      {{"Content-Disposition: form-data; name=\"b\""}, "", true},
      {{"Content-Disposition: form-data; name=\"photo\"; filename=\"p.jpg\"", "Content-Type: "},
       FileBytes(),
       true},
  };
}

TEST(MultipartReader, SamePartsWhereverTheInputIsCut) {
  const std::string body = SampleBody();
  const std::vector<Part> expected = SampleParts();
  for (size_t cut = 0; cut <= body.size(); ++cut) {
    const Result r = Read(body, {cut});
    ASSERT_TRUE(r.ok) << "cut at " << cut << ": " << r.error;
    ASSERT_EQ(r.parts, expected) << "cut at " << cut;
    EXPECT_EQ(r.preamble, "");
    EXPECT_EQ(r.epilogue, "\r\n");
  }
  std::vector<size_t> everyByte;
  for (size_t i = 1; i < body.size(); ++i) everyByte.push_back(i);
  const Result r = Read(body, everyByte);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.parts, expected);
}

TEST(MultipartReader, ReportsWhatSurroundsTheParts) {
  const std::string body = SampleBody();
  struct Case {
    std::string body;
    std::string preamble, epilogue;
  };
  const std::vector<Case> cases = {
      {"\r\n" + body, "\r\n", "\r\n"},
      {"junk\r\n" + body, "junk\r\n", "\r\n"},
      {body.substr(0, body.size() - 2), "", ""},
      {body + "tail", "", "\r\ntail"},
  };
  for (const auto& c : cases) {
    const Result r = Read(c.body);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.preamble, c.preamble);
    EXPECT_EQ(r.epilogue, c.epilogue);
    EXPECT_EQ(r.parts.size(), 3u);
  }
}

TEST(MultipartReader, RefusesBrokenLayouts) {
  const std::string body = SampleBody();
  auto with = [&](const std::string& from, const std::string& to) {
    std::string b = body;
    b.replace(b.find(from), from.size(), to);
    return b;
  };
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no boundary at all", "just some text"},
      {"empty body", ""},
      {"cut before the closing delimiter", body.substr(0, body.size() - 10)},
      {"cut inside headers", body.substr(0, body.find("name=\"b\""))},
      {"blank after a delimiter", with(kB + "\r\nContent-Disposition: form-data; name=\"b\"",
                                       kB + " \r\nContent-Disposition: form-data; name=\"b\"")},
      {"header ended by LF", with("name=\"a\"\r\n", "name=\"a\"\n")},
      {"header holding a CR", with("name=\"a\"", "name=\r\"a\"")},
      {"endless header line", with("name=\"a\"", std::string(5000, 'x'))},
      {"too much before the first delimiter", std::string(2000, 'p') + "\r\n" + body},
      {"too much after the closing delimiter", body + std::string(2000, 'e')},
  };
  for (const auto& [what, b] : cases) {
    const Result r = Read(b);
    EXPECT_FALSE(r.ok) << what;
    EXPECT_FALSE(r.error.empty()) << what;
  }
}

TEST(MultipartReader, CallbackRefusalStopsReading) {
  int parts = 0;
  MultipartReader reader(kB, {[&](const std::vector<std::string>&, std::string& e) {
                                if (++parts == 2) {
                                  e = "second part refused";
                                  return false;
                                }
                                return true;
                              },
                              nullptr, nullptr});
  EXPECT_FALSE(reader.Feed(SampleBody()));
  EXPECT_FALSE(reader.Finish());
  EXPECT_EQ(reader.error().rfind("second part refused", 0), 0u) << reader.error();
  EXPECT_EQ(parts, 2);
}

}  // namespace
}  // namespace skylift::sandbox
