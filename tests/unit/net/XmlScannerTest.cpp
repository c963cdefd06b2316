#include <gtest/gtest.h>

#include "net/XmlScanner.h"

namespace skylift {
namespace {

// Every part as one line: kind, current name, content or attributes.
std::string Walk(std::string_view doc, bool normalize = true) {
  XmlScanner x(doc);
  x.SetNormalize(normalize);
  std::string out;
  while (x.Scan()) {
    switch (x.CurPartType()) {
      case XmlPartType::StartTag:
        out += "start ";
        break;
      case XmlPartType::EmptyTag:
        out += "empty ";
        break;
      case XmlPartType::EndTag:
        out += "end ";
        break;
      case XmlPartType::Content:
        out += "text ";
        break;
      case XmlPartType::CData:
        out += "cdata ";
        break;
      case XmlPartType::Other:
        out += "other ";
        break;
    }
    out += x.CurName();
    if (x.CurPartType() == XmlPartType::Content || x.CurPartType() == XmlPartType::CData)
      out += " [" + x.CurContent() + "]";
    for (const auto& [n, v] : x.Attrs()) out += " " + n + "=" + v;
    out += "\n";
  }
  return out;
}

TEST(XmlScanner, PartsNamesAndNormalisedText) {
  const char* doc =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
      "<rsp stat=\"ok\">\n"
      "  <!-- note -->\n"
      "  <photoset id=\"7\" primary=\"8\"/>\n"
      "  <title>  My \t\n  holiday  </title>\n"
      "  after\n"
      "  <description><![CDATA[ a  <b> ]]></description>\n"
      "</rsp>";
  EXPECT_EQ(Walk(doc),
            "other \n"
            "start rsp stat=ok\n"
            "other rsp\n"
            "empty photoset id=7 primary=8\n"
            "start title\n"
            "text title [My holiday]\n"
            "end title\n"
            "text title [after]\n"
            "start description\n"
            "cdata description [ a  <b> ]\n"
            "end description\n"
            "end rsp\n");
  // Without normalisation white space stays and white-space-only text is reported.
  EXPECT_EQ(Walk("<a> x  y <b/></a>", false), "start a\ntext a [ x  y ]\nempty b\nend a\n");
}

TEST(XmlScanner, AttributesAndEntities) {
  XmlScanner x("<err code=\"96\" msg=\"Invalid &amp; &quot;bad&quot; &#65;&#x42;\"/>");
  ASSERT_TRUE(x.Scan());
  EXPECT_EQ(x.CurPartType(), XmlPartType::EmptyTag);
  EXPECT_EQ(x.AttrCount(), 2u);
  ASSERT_NE(x.Attr("msg"), nullptr);
  EXPECT_EQ(*x.Attr("code"), "96");
  EXPECT_EQ(*x.Attr("msg"), "Invalid & \"bad\" AB");
  EXPECT_EQ(x.Attr("Code"), nullptr);
  EXPECT_FALSE(x.Scan());
  EXPECT_EQ(Walk("<t>a &lt;&gt; b</t>"), "start t\ntext t [a <> b]\nend t\n");
}

TEST(XmlScanner, EncodingRule) {
  struct Case {
    std::string doc;
    std::string text;
  } cases[] = {
      // UTF-8 named (any case) or no encoding named: the document's UTF-8.
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><t>caf\xc3\xa9</t>", "caf\xc3\xa9"},
      {"<?xml version=\"1.0\" encoding='uTf-8'?><t>caf\xc3\xa9</t>", "caf\xc3\xa9"},
      {"<?xml version=\"1.0\"?><t>caf\xc3\xa9</t>", "caf\xc3\xa9"},
      {"\xef\xbb\xbf<t>caf\xc3\xa9</t>", "caf\xc3\xa9"},
      // No declaration, or another encoding: byte for byte.
      {"<t>caf\xc3\xa9</t>", "caf\xc3\xa9"},
      {"<t>caf\xe9</t>", "caf\xe9"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><t>caf\xe9</t>", "caf\xe9"},
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><t>\x80 caf\xe9</t>", "\x80 caf\xe9"},
      {"<t>&#233;</t>", "\xe9"},
  };
  for (const auto& c : cases) {
    XmlScanner x(c.doc);
    x.SetNormalize(true);
    std::string text = "<none>";
    while (x.Scan())
      if (x.CurPartType() == XmlPartType::Content) text = x.CurContent();
    EXPECT_EQ(text, c.text) << c.doc;
    EXPECT_FALSE(x.failed()) << c.doc << ": " << x.error();
  }
}

TEST(XmlScanner, BrokenAndHostileInputEndsQuietly) {
  const std::string bomb =
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
      "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
      "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">]>"
      "<lolz>&lol3;</lolz>";
  const std::string external =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY xxe SYSTEM "
      "\"file:///etc/passwd\">]><r><frob>&xxe;</frob></r>";
  const std::string html =
      "<!DOCTYPE html><html><head><title>Service unavailable</title></head>"
      "<body><p>Try later<br></p></body></html>";
  const std::string utf16("\xff\xfe<\x00r\x00>\x00", 8);  // "<r>" with a byte-order mark
  for (const std::string& doc : {bomb, external, html, std::string("not xml at all"), std::string(""),
                                 std::string("<rsp><err code=\"1\""), utf16,
                                 std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><t>\xc3</t>")}) {
    XmlScanner x(doc);
    x.SetNormalize(true);
    int parts = 0;
    std::string texts;
    while (x.Scan()) {
      ++parts;
      texts += x.CurContent();
    }
    EXPECT_LT(parts, 20) << doc;
    EXPECT_EQ(texts.find("lol"), std::string::npos) << doc;
    EXPECT_EQ(texts.find("root:"), std::string::npos) << doc;
  }
  XmlScanner bombScan(bomb);
  EXPECT_TRUE(bombScan.failed());
  // Parts before the fault are still read: a cut-off fail answer keeps its error element.
  EXPECT_EQ(Walk("<rsp stat=\"fail\"><err code=\"96\" msg=\"x\"/><oops"),
            "start rsp stat=fail\nempty err code=96 msg=x\n");
  // A text cut off by the fault is not reported half.
  EXPECT_EQ(Walk("<photoid>12"), "start photoid\n");
}

}  // namespace
}  // namespace skylift
