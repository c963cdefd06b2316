// The date and text forms of EXIF, IPTC and XMP: what is accepted, what is refused as no date.
#include <gtest/gtest.h>

#include "metadata/MetadataText.h"

namespace skylift::metadata {
namespace {

TEST(MetadataText, DatesInTheirFormsAndTheirLimits) {
  struct Case {
    const char* text;
    bool exif;             // ParseExifDateTime, else ParseIsoDateTime
    const char* expected;  // ToIso8601, empty: refused
  } cases[] = {
      {"2021:06:05 04:30:15", true, "2021-06-05T04:30:15"},
      {"2021-06-05 04:30:15", true, "2021-06-05T04:30:15"},
      {" 2021:06:05 04:30:15 ", true, "2021-06-05T04:30:15"},
      {"2021:06:05", true, ""},
      {"2021:02:29 10:00:00", true, ""},  // not a leap year
      {"2020:02:29 10:00:00", true, "2020-02-29T10:00:00"},
      {"2000:02:29 10:00:00", true, "2000-02-29T10:00:00"},
      {"1900:02:29 10:00:00", true, ""},
      {"2021:13:01 10:00:00", true, ""},
      {"2021:04:31 10:00:00", true, ""},
      {"2021:06:05 24:00:00", true, ""},
      {"2021:06:05 23:60:00", true, ""},
      {"0000:00:00 00:00:00", true, ""},
      {"2021:06:05 04:30:1x", true, ""},
      {"2021-06-05T04:30:15.25+02:00", false, "2021-06-05T04:30:15.25+02:00"},
      {"2021-06-05T04:30:15Z", false, "2021-06-05T04:30:15Z"},
      {"2021-06-05T04:30-05:30", false, "2021-06-05T04:30:00-05:30"},
      {"2021-06-05", false, "2021-06-05T00:00:00"},
      {"20210605T043015+0200", false, "2021-06-05T04:30:15+02:00"},  // IPTC's basic form
      {"2021-06", false, ""},
      {"2021", false, ""},
      {"2021-06-05T04:30:15+15:00", false, ""},  // no zone is that far
      {"2021-06-05T04:30:15+02:60", false, ""},
      {"2021-06-05T04:30:15 junk", false, ""},
      {"2021-06-05T04:30:15.", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    const std::optional<CaptureTime> t = c.exif ? ParseExifDateTime(c.text) : ParseIsoDateTime(c.text);
    EXPECT_EQ(t ? t->ToIso8601() : "", c.expected) << '"' << c.text << '"';
  }
  EXPECT_FALSE(ParseIsoDateTime("2021-06-05")->timeKnown);
  EXPECT_TRUE(ParseIsoDateTime("2021-06-05T00:00")->timeKnown);
  const CaptureTime t = *ParseIsoDateTime("2021-06-05T04:30:15-04:00");
  EXPECT_EQ(t.ToExifDateTime(), "2021:06:05 04:30:15");
  EXPECT_EQ(t.ToExifOffset(), "-04:00");
  EXPECT_EQ(ParseExifDateTime("2021:06:05 04:30:15")->ToExifOffset(), "");
}

TEST(MetadataText, FieldTextIsCleanUtf8) {
  struct Case {
    std::string raw;
    bool multiline;
    const char* expected;
  } cases[] = {
      {"  Harbour at dawn  ", false, "Harbour at dawn"},
      {std::string("Title\0garbage after the end", 27), false, "Title"},  // fixed-size EXIF fields
      {"Stra\xdf"
       "e",
       false, "Straße"},               // Latin-1
      {"Caf\xc3\xa9", false, "Café"},  // already UTF-8
      {"\xc3(", false, "Ã("},          // broken UTF-8 read as Latin-1
      {"line one\r\nline two\rthree", true, "line one\nline two\nthree"},
      {"line one\nline two", false, "line one line two"},
      {"bell\x07 and\ttab\x1b[31m", false, "bell and tab[31m"},
      {"\n\n  \n", true, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanText(c.raw, c.multiline), c.expected) << c.raw;
}

}  // namespace
}  // namespace skylift::metadata
