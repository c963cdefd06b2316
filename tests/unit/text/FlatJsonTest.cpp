// Flat JSON objects as the sandbox writes its start line and control answers.
#include "text/FlatJson.h"

#include <gtest/gtest.h>

namespace skylift {
namespace {

using Members = std::map<std::string, std::string>;

TEST(ParseFlatJsonStrings, StringMembersEscapesAndWhereReadingStops) {
  struct Case {
    const char* name;
    std::string json;
    Members members;
  } cases[] = {
      {"start line",
       R"({"flickr":"http://127.0.0.1:1","data":"/tmp/x"})",
       {{"flickr", "http://127.0.0.1:1"}, {"data", "/tmp/x"}}},
      {"spaces and line breaks", "{ \"a\" :\n \"1\" ,\t\"b\":\"2\" }", {{"a", "1"}, {"b", "2"}}},
      {"other values passed over", R"({"n":5,"ok":true,"x":null,"s":"v"})", {{"s", "v"}}},
      {"escapes", R"({"e":"a\"b\\c\/d\n\t"})", {{"e", "a\"b\\c/d\n\t"}}},
      {"control character", R"({"e":"\u0007"})", {{"e", "\x07"}}},
      {"beyond ASCII", R"({"e":"caf\u00e9 \u20ac"})", {{"e", "caf\xC3\xA9 \xE2\x82\xAC"}}},
      {"surrogate pair", R"({"e":"\ud83d\ude00"})", {{"e", "\xF0\x9F\x98\x80"}}},
      {"lone surrogate", R"({"e":"\ud83dx"})", {{"e", "\xEF\xBF\xBDx"}}},
      {"empty object", "{}", {}},
      {"cut short keeps what came before", R"({"a":"1","b":"unterminated)", {{"a", "1"}}},
      {"bad escape", R"({"a":"1","b":"\u12"})", {{"a", "1"}}},
      {"not an object", R"(["a","b"])", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseFlatJsonStrings(c.json), c.members) << c.name;
}

}  // namespace
}  // namespace skylift
