#include "ui/ColorSchemes.h"

#include <gtest/gtest.h>

namespace skylift {
namespace {

TEST(ColorSchemes, NumbersPickTheirStylesAndAnyOtherIsClassic) {
  struct Case {
    int number;
    std::string_view application, menu, skin;
  };
  const Case cases[] = {
      {1, "tsOffice2003Blue", "osOffice2003Blue", "BlueSkin"},
      {2, "tsOffice2003Silver", "osOffice2003Silver", "SilverSkin"},
      {3, "tsOffice2003Olive", "osOffice2003Olive", "OliveSkin"},
      {0, "tsOffice2003Classic", "osOfficeXP", "ClassicSkin"},
      {7, "tsOffice2003Classic", "osOfficeXP", "ClassicSkin"},
      {-3, "tsOffice2003Classic", "osOfficeXP", "ClassicSkin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    const auto& s = SchemeStyles(c.number);
    EXPECT_EQ(s.application, c.application);
    EXPECT_EQ(s.menu, c.menu);
    EXPECT_EQ(s.skin, c.skin);
    EXPECT_FALSE(s.dark);
  }
  EXPECT_TRUE(SchemeStyles(4).dark);
  EXPECT_EQ(SchemeStyles(4).skin, "BlackSkin");
}

TEST(ColorSchemes, ShadeMixesTowardsWhiteOrBlackPerChannel) {
  const Rgb c{100, 150, 200};
  EXPECT_EQ(Shade(c, 0.0), c);
  EXPECT_EQ(Shade(c, 1.0), (Rgb{255, 255, 255}));
  EXPECT_EQ(Shade(c, -1.0), (Rgb{0, 0, 0}));
  // 0.5 * 255 + 0.5 * 100 = 177.5 rounds up; 0.5 * 150 = 75 exactly.
  EXPECT_EQ(Shade(c, 0.5), (Rgb{178, 203, 228}));
  EXPECT_EQ(Shade(c, -0.5), (Rgb{50, 75, 100}));
  EXPECT_EQ(Shade(c, 3.0), Shade(c, 1.0));  // out of range fractions are clamped
}

// Every text must stay readable on the surface it is drawn on, in every scheme, the dark one
// included (4.5 is the usual minimum for body text).
TEST(ColorSchemes, EveryTextIsReadableOnItsBackground) {
  for (int scheme = 0; scheme <= 4; ++scheme) {
    SCOPED_TRACE(scheme);
    const SchemePalette p = PaletteFor(scheme);
    struct Pair {
      const char* what;
      Rgb fg, bg;
    };
    const Pair pairs[] = {
        {"text on window", p.text, p.window},
        {"text on form", p.text, p.form},
        {"text on button", p.text, p.button},
        {"text on hot button", p.text, p.buttonHot},
        {"text on panel", p.text, p.panel},
        {"list text", p.baseText, p.base},
        {"list text alt", p.baseText, p.alternateBase},
        {"selected text", p.highlightText, p.highlight},
        {"hint", p.hintText, p.hintBack},
        {"log link", p.link, p.panel},
    };
    for (const auto& pair : pairs) EXPECT_GE(ContrastRatio(pair.fg, pair.bg), 4.5) << pair.what;
    // Disabled text is meant to be faint, yet still visible.
    EXPECT_GE(ContrastRatio(p.disabledText, p.form), 2.0);
  }
}

TEST(ColorSchemes, DarkSchemeIsDarkAndOthersLight) {
  EXPECT_LT(ContrastRatio(PaletteFor(4).window, Rgb{0, 0, 0}), 3.0);
  for (int scheme : {0, 1, 2, 3}) EXPECT_GT(ContrastRatio(PaletteFor(scheme).window, Rgb{0, 0, 0}), 10.0);
}

TEST(ColorSchemes, ControlKindsTakeTheirFont) {
  EXPECT_EQ(UiFontIndex(ControlKind::Label), 0);
  EXPECT_EQ(UiFontIndex(ControlKind::Button), 0);
  EXPECT_EQ(UiFontIndex(ControlKind::ListView), 0);
  EXPECT_EQ(UiFontIndex(ControlKind::Edit), 1);
  EXPECT_EQ(UiFontIndex(ControlKind::Selector), 1);
  EXPECT_EQ(UiFontIndex(ControlKind::CheckBox), 1);
  EXPECT_EQ(UiFontIndex(ControlKind::TreeView), 2);
  EXPECT_EQ(UiFontIndex(ControlKind::NoText), -1);
}

TEST(ColorSchemes, UiFontIsCappedAtFifteenPixels) {
  EXPECT_EQ(CapUiFontHeight(-20), -15);
  EXPECT_EQ(CapUiFontHeight(-15), -15);
  EXPECT_EQ(CapUiFontHeight(-12), -12);
  EXPECT_EQ(CapUiFontHeight(20), 20);  // a cell height stays
  EXPECT_EQ(CapUiFontPixels(22), 15);
  EXPECT_EQ(CapUiFontPixels(13), 13);
}

}  // namespace
}  // namespace skylift
