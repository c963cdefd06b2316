#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

#include "AccountBytes.h"
#include "accounts/PropertyStream.h"

namespace skylift {
namespace {

using test::LE;
using test::Name;

std::string ReadBack(const std::string& bytes, PropertyValue& value) {
  PropertyReader reader(bytes);
  std::string_view name;
  EXPECT_EQ(reader.Next(name, value), PropertyReader::Step::Property) << reader.error();
  return std::string(name);
}

TEST(PropertyWriter, IntegerTakesTheSmallestEncoding) {
  struct Case {
    int32_t value;
    std::string payload;  // type byte and number
  } cases[] = {
      {0, "\x02" + LE(0, 1)},
      {5, "\x02" + LE(5, 1)},
      {-1, "\x02\xFF"},
      {127, "\x02\x7F"},
      {-128, "\x02\x80"},
      {128, "\x03" + LE(128, 2)},
      {-129, "\x03" + LE(static_cast<uint32_t>(-129), 2)},
      {300, "\x03\x2C\x01"},
      {32767, "\x03\xFF\x7F"},
      {-32768, "\x03" + LE(0x8000, 2)},
      {32768, "\x04" + LE(32768, 4)},
      {-32769, "\x04" + LE(static_cast<uint32_t>(-32769), 4)},
      {INT32_MAX, "\x04\xFF\xFF\xFF\x7F"},
      {INT32_MIN, "\x04" + LE(0x80000000u, 4)},
  };
  for (const auto& c : cases) {
    std::string out;
    PropertyWriter(out).WriteInteger("AccntIndex", c.value);
    EXPECT_EQ(out, Name("AccntIndex") + c.payload) << c.value;
    PropertyValue v;
    EXPECT_EQ(ReadBack(out, v), "AccntIndex");
    EXPECT_TRUE(v.IsInteger());
    EXPECT_EQ(v.integer, c.value);
  }
}

TEST(PropertyWriter, StringsUpTo255BytesUseTheShortForm) {
  struct Case {
    size_t length;
    std::string header;
  } cases[] = {
      {0, "\x06" + LE(0, 1)},     {1, "\x06\x01"},
      {255, "\x06\xFF"},          {256, "\x0C" + LE(256, 4)},
      {300, "\x0C" + LE(300, 4)}, {70000, "\x0C" + LE(70000, 4)},
  };
  for (const auto& c : cases) {
    const std::string text(c.length, 'x');
    std::string out;
    PropertyWriter(out).WriteString("TestString", text);
    EXPECT_EQ(out, Name("TestString") + c.header + text) << c.length;
    PropertyValue v;
    ReadBack(out, v);
    EXPECT_TRUE(v.IsString());
    EXPECT_FALSE(v.truncated);
    EXPECT_EQ(v.bytes, text);
  }
}

TEST(PropertyWriter, BinaryAndEnd) {
  std::string out;
  PropertyWriter w(out);
  w.WriteBinary("FAccnts", std::string("\0\x01\x02", 3));
  w.WriteEnd();
  EXPECT_EQ(out, Name("FAccnts") + "\x0A" + LE(3, 4) + std::string("\0\x01\x02", 3) + std::string(1, '\0'));
}

TEST(PropertyWriter, RejectsNamesThatCannotBeStored) {
  std::string out;
  PropertyWriter w(out);
  EXPECT_THROW(w.WriteInteger("", 1), std::length_error);  // would read as the end byte
  EXPECT_THROW(w.WriteInteger(std::string(256, 'n'), 1), std::length_error);
}

TEST(PropertyReader, DamagedStreams) {
  const std::string name = Name("Version");
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"cut inside a name", "\x07Vers"},
      {"no type byte", name},
      {"cut inside an integer", name + "\x04\x01\x02"},
      {"unknown type", name + std::string("\x05\x00", 2)},
      {"cut inside a long length", name + std::string("\x0C\x01\x00", 3)},
      {"negative long length", name + "\x0C" + LE(0xFFFFFFFFu, 4)},
      {"negative binary count", name + "\x0A" + LE(0x80000000u, 4)},
  };
  for (const auto& c : cases) {
    PropertyReader reader(c.bytes);
    std::string_view n;
    PropertyValue v;
    EXPECT_EQ(reader.Next(n, v), PropertyReader::Step::Damaged) << c.what;
    EXPECT_FALSE(reader.error().empty()) << c.what;
  }
}

TEST(PropertyReader, ValueCutShortGivesWhatIsThere) {
  // A huge count never allocates: the value is the bytes that follow.
  for (uint32_t count : {10u, 0x7FFFFFFFu}) {
    const std::string bytes = Name("FAccnts") + "\x0A" + LE(count, 4) + "abc";
    PropertyReader reader(bytes);
    std::string_view n;
    PropertyValue v;
    ASSERT_EQ(reader.Next(n, v), PropertyReader::Step::Property);
    EXPECT_TRUE(v.truncated);
    EXPECT_EQ(v.bytes, "abc");
    EXPECT_EQ(reader.Next(n, v), PropertyReader::Step::Damaged);
  }
  const std::string shortString = Name("TestString") + "\x06\x09" + "abc";
  PropertyValue v;
  ReadBack(shortString, v);
  EXPECT_TRUE(v.truncated);
}

TEST(ByteCursor, RefusesCountsBeyondTheBlock) {
  const std::string block = LE(3, 4) + "abc" + LE(0xFFFFFFFFu, 4) + LE(100, 4) + "x";
  ByteCursor c(block);
  std::string_view s;
  ASSERT_TRUE(c.ReadCountedBytes(s));
  EXPECT_EQ(s, "abc");
  EXPECT_FALSE(c.ReadCountedBytes(s));  // negative
  int32_t skip = 0;
  ASSERT_TRUE(c.ReadInt32(skip));
  EXPECT_FALSE(c.ReadCountedBytes(s));  // 100 bytes announced, 1 there
  EXPECT_EQ(c.remaining(), 5u);         // nothing consumed by the failed read
}

}  // namespace
}  // namespace skylift
