#include "ui/ColorSchemes.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace skylift {
namespace {

constexpr std::array<ColorSchemeStyles, 5> kSchemes{{
    {0, "tsOffice2003Classic", "osOfficeXP", "bsOffice2003Classic", "psOffice2003Classic",
     "psOffice2003Classic", "ClassicSkin", false},
    {1, "tsOffice2003Blue", "osOffice2003Blue", "bsOffice2003Blue", "psOffice2003Blue", "psOffice2003Blue",
     "BlueSkin", false},
    {2, "tsOffice2003Silver", "osOffice2003Silver", "bsOffice2003Silver", "psOffice2003Silver",
     "psOffice2003Silver", "SilverSkin", false},
    {3, "tsOffice2003Olive", "osOffice2003Olive", "bsOffice2003Olive", "psOffice2003Olive",
     "psOffice2003Olive", "OliveSkin", false},
    {4, "custom", "custom", "custom", "custom", "custom", "BlackSkin", true},
}};

// The tool-bar dock colour of each scheme: every other colour is a shade of it.
constexpr std::array<Rgb, 5> kDock{{
    {212, 208, 200},  // classic
    {158, 190, 245},  // blue
    {204, 204, 218},  // silver
    {217, 217, 167},  // olive
    {48, 50, 56},     // dark
}};

double Linear(uint8_t channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(Rgb c) { return 0.2126 * Linear(c.r) + 0.7152 * Linear(c.g) + 0.0722 * Linear(c.b); }

}  // namespace

int NormalizeScheme(int number) { return number >= 1 && number <= 4 ? number : 0; }

const ColorSchemeStyles& SchemeStyles(int number) { return kSchemes[NormalizeScheme(number)]; }

Rgb Shade(Rgb colour, double fraction) {
  const double f = std::clamp(fraction, -1.0, 1.0);
  auto mix = [f](uint8_t c) {
    const double v = f >= 0 ? f * 255.0 + (1.0 - f) * c : (1.0 + f) * c;
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
  };
  return {mix(colour.r), mix(colour.g), mix(colour.b)};
}

double ContrastRatio(Rgb a, Rgb b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

SchemePalette PaletteFor(int scheme) {
  const int n = NormalizeScheme(scheme);
  const Rgb dock = kDock[n];
  SchemePalette p{};
  p.dock = dock;
  if (SchemeStyles(n).dark) {
    p.window = dock;
    p.form = Shade(dock, -0.15);
    p.base = Shade(dock, -0.35);
    p.alternateBase = Shade(dock, -0.2);
    p.button = Shade(dock, 0.1);
    p.buttonHot = Shade(dock, 0.2);
    p.buttonDown = Shade(dock, -0.3);
    p.panel = Shade(dock, 0.05);
    p.border = Shade(dock, 0.3);
    p.text = {232, 232, 236};
    p.baseText = {236, 236, 240};
    p.disabledText = Shade(dock, 0.4);
    p.highlight = {62, 110, 180};
    p.highlightText = {255, 255, 255};
    p.link = {255, 150, 140};
  } else {
    p.window = Shade(dock, 0.35);
    p.form = Shade(dock, 0.55);
    p.base = {255, 255, 255};
    p.alternateBase = Shade(dock, 0.85);
    p.button = Shade(dock, 0.45);
    p.buttonHot = Shade(dock, 0.7);
    p.buttonDown = Shade(dock, -0.1);
    p.panel = Shade(dock, 0.2);
    p.border = Shade(dock, -0.3);
    p.text = {20, 20, 24};
    p.baseText = {0, 0, 0};
    p.disabledText = Shade(dock, -0.5);
    p.highlight = Shade(dock, -0.45);
    p.highlightText = {255, 255, 255};
    p.link = {150, 0, 0};
  }
  p.hintBack = Shade(p.panel, 0.5);
  p.hintText = p.text;
  if (SchemeStyles(n).dark) p.hintBack = Shade(dock, 0.15);
  return p;
}

int UiFontIndex(ControlKind kind) {
  switch (kind) {
    case ControlKind::Edit:
    case ControlKind::Selector:
    case ControlKind::SpinEdit:
    case ControlKind::CheckBox:
    case ControlKind::HotKey:
    case ControlKind::Inspector:
    case ControlKind::PackComboBox:
      return 1;
    case ControlKind::TreeView:
      return 2;
    case ControlKind::NoText:
      return -1;
    default:
      return 0;
  }
}

int CapUiFontHeight(int height) { return height < -15 ? -15 : height; }

int CapUiFontPixels(int pixels) { return std::min(pixels, 15); }

}  // namespace skylift
