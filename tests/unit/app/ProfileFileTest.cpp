#include <gtest/gtest.h>

#include "app/ProfileFile.h"

namespace skylift {
namespace {

TEST(ProfileFile, SectionsAndKeysIgnoreCaseAndKeepOrder) {
  const auto pf = ProfileFile::Parse(
      "; comment\r\n[Files]\r\nb=2\r\na=1\r\nB=dup\r\n[other]\nx = \"quoted\" \n[FILES]\nc=3\n");
  EXPECT_TRUE(pf.HasSection("files"));
  EXPECT_EQ(pf.Keys("FILES"), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(pf.ReadString("files", "B"), "2");
  EXPECT_EQ(pf.ReadString("OTHER", "x"), "quoted");
  EXPECT_EQ(pf.ReadInteger("files", "missing", -1), -1);
  EXPECT_FALSE(pf.HasSection("nope"));
}

TEST(ProfileFile, Utf16WithBom) {
  std::string bytes = "\xFF\xFE";
  for (char c : std::string("[S]\r\nk=v\r\n")) {
    bytes += c;
    bytes += '\0';
  }
  const auto pf = ProfileFile::Parse(bytes);
  EXPECT_EQ(pf.ReadString("s", "K"), "v");
}

}  // namespace
}  // namespace skylift
