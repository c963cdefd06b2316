#pragma once
// Colour schemes by number, the palette derived from a scheme's base colour, and which of the
// three user-interface fonts each kind of control takes. Pure data and arithmetic, so that the
// window only turns them into palettes and fonts.
#include <cstdint>
#include <string_view>

namespace skylift {

// The styles a scheme sets on each styler (the names the schemes are known by).
struct ColorSchemeStyles {
  int number;                    // 1..4; every other number is the classic scheme, 0
  std::string_view application;  // application and form stylers
  std::string_view menu;
  std::string_view toolBar;
  std::string_view panel;
  std::string_view statusBar;
  std::string_view skin;  // the skin store's entry of that number
  bool dark;
};

// 1 blue, 2 silver, 3 olive, 4 dark; any other number gives the classic scheme.
const ColorSchemeStyles& SchemeStyles(int number);
// The scheme a number stands for: 1..4 as they are, anything else 0 (classic).
int NormalizeScheme(int number);

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A shade of a colour, channel by channel: a positive fraction f mixes towards white
// (f * 255 + (1 - f) * c), a negative one towards black ((1 + f) * c); each channel rounded.
// Fractions are clamped to [-1, 1].
Rgb Shade(Rgb colour, double fraction);

// WCAG relative-luminance contrast ratio of two colours (1 .. 21).
double ContrastRatio(Rgb a, Rgb b);

// The program's user-interface colours for one scheme, all shades of the scheme's tool-bar dock
// colour except the texts, which are chosen for contrast.
struct SchemePalette {
  Rgb dock;    // the base colour
  Rgb window;  // main window and list backgrounds' frame
  Rgb form;    // dialog backgrounds
  Rgb base;    // lists and edit fields
  Rgb alternateBase;
  Rgb button;
  Rgb buttonHot;  // a button under the mouse
  Rgb buttonDown;
  Rgb panel;  // status-bar panels and bars
  Rgb border;
  Rgb text;      // text on window, form, button and panel
  Rgb baseText;  // text in lists and edit fields
  Rgb disabledText;
  Rgb highlight;  // selected rows
  Rgb highlightText;
  Rgb hintBack;  // tool tips take the panel styler's two colours
  Rgb hintText;
  Rgb link;  // the status bar's log link (red, readable on the panel)
};

SchemePalette PaletteFor(int scheme);

// The style walk: which of the three fonts a kind of control takes.
enum class ControlKind {
  Button,
  Label,
  StaticText,
  HtmlLabel,
  Panel,
  PageControl,
  TabSheet,
  ListView,
  ListBox,
  PlainComboBox,
  RadioButton,
  Frame,
  MenuButton,
  ThumbnailView,
  ImageView,
  Edit,
  Selector,
  SpinEdit,
  CheckBox,
  HotKey,
  Inspector,
  PackComboBox,
  TreeView,
  NoText,
};
// 0, 1 or 2 for the first, second or third UiFont; -1 for controls without text.
int UiFontIndex(ControlKind kind);

// The user-interface font's height from the desktop's message font: a character height
// (negative value) of more than 15 pixels becomes 15; other heights stay.
int CapUiFontHeight(int height);
// The same for a pixel size as toolkits give it (always positive): at most 15.
int CapUiFontPixels(int pixels);

}  // namespace skylift
