#pragma once
// Colour schemes and the program's three user-interface fonts applied to Qt widgets. The scheme
// tables and the palette arithmetic live in core (ui/ColorSchemes.h); this only turns them into
// a QPalette, a style sheet where a palette does not reach, and fonts by kind of control.
// User-interface thread only.
#include <QFont>
#include <QPalette>

class QWidget;

// Registers the window's compiled-in icons; once, before the first window.
void SkyliftInitGuiResources();

namespace skylift::gui {

// The palette of a scheme number (any number outside 1..4 is the classic scheme).
QPalette SchemeQPalette(int scheme);
// Applies the scheme to the application: every live window and every one made later.
void SetColorScheme(int scheme);
int CurrentColorScheme();

// The three user-interface fonts, from the desktop's general font, at most 15 pixels high.
// Made once at start (MakeUiFonts), before any window.
void MakeUiFonts();
QFont& UiFont(int index);
// The style walk: every control of the window, depth first, takes the font of its kind.
void ApplyUiFonts(QWidget* window);

}  // namespace skylift::gui
