#include "Schemes.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QProgressBar>
#include <QStatusBar>
#include <QStyleFactory>
#include <QTableView>
#include <QTreeView>
#include <QWidget>
#include <array>

#include "ui/ColorSchemes.h"

namespace skylift::gui {
namespace {

int gScheme = 1;
std::array<QFont, 3> gFonts;

QColor C(Rgb c) { return QColor(c.r, c.g, c.b); }

ControlKind KindOf(const QWidget* w) {
  if (qobject_cast<const QCheckBox*>(w)) return ControlKind::CheckBox;
  if (qobject_cast<const QLineEdit*>(w)) return ControlKind::Edit;
  if (qobject_cast<const QComboBox*>(w)) return ControlKind::Selector;
  if (qobject_cast<const QAbstractSpinBox*>(w)) return ControlKind::SpinEdit;
  if (qobject_cast<const QTreeView*>(w)) return ControlKind::TreeView;
  if (qobject_cast<const QTableView*>(w) || qobject_cast<const QListView*>(w)) return ControlKind::ListView;
  if (qobject_cast<const QAbstractButton*>(w)) return ControlKind::Button;
  if (qobject_cast<const QLabel*>(w)) return ControlKind::Label;
  if (qobject_cast<const QGroupBox*>(w)) return ControlKind::Frame;
  if (qobject_cast<const QStatusBar*>(w) || qobject_cast<const QProgressBar*>(w)) return ControlKind::Panel;
  return ControlKind::NoText;
}

}  // namespace

QPalette SchemeQPalette(int scheme) {
  const SchemePalette p = PaletteFor(scheme);
  QPalette q;
  q.setColor(QPalette::Window, C(p.form));
  q.setColor(QPalette::WindowText, C(p.text));
  q.setColor(QPalette::Base, C(p.base));
  q.setColor(QPalette::AlternateBase, C(p.alternateBase));
  q.setColor(QPalette::Text, C(p.baseText));
  q.setColor(QPalette::Button, C(p.button));
  q.setColor(QPalette::ButtonText, C(p.text));
  q.setColor(QPalette::Highlight, C(p.highlight));
  q.setColor(QPalette::HighlightedText, C(p.highlightText));
  q.setColor(QPalette::ToolTipBase, C(p.hintBack));
  q.setColor(QPalette::ToolTipText, C(p.hintText));
  q.setColor(QPalette::PlaceholderText, C(p.disabledText));
  q.setColor(QPalette::Light, C(p.buttonHot));
  q.setColor(QPalette::Midlight, C(p.button));
  q.setColor(QPalette::Mid, C(p.border));
  q.setColor(QPalette::Dark, C(p.buttonDown));
  q.setColor(QPalette::Shadow, C(Shade(p.border, -0.5)));
  q.setColor(QPalette::Link, C(p.link));
  q.setColor(QPalette::BrightText, C(p.link));
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    q.setColor(QPalette::Disabled, role, C(p.disabledText));
  q.setColor(QPalette::Disabled, QPalette::Base, C(p.form));
  return q;
}

void SetColorScheme(int scheme) {
  gScheme = NormalizeScheme(scheme);
  // Fusion draws from the palette alone, so every scheme (the dark one too) looks the same on
  // every desktop.
  if (QApplication::style()->name() != "fusion")
    if (QStyle* fusion = QStyleFactory::create("Fusion")) QApplication::setStyle(fusion);
  QApplication::setPalette(SchemeQPalette(gScheme));
  const SchemePalette p = PaletteFor(gScheme);
  // What a palette does not reach: the bars' own shade and the tool tips' border.
  // The uploaded mark and the dialogs' check boxes are drawn by us: the style's own box frame
  // vanishes on a dark list or form.
  qApp->setStyleSheet(
      QString("QWidget#TopBar, QWidget#BottomBar { background: %1; }"
              "QToolTip { color: %2; background: %3; border: 1px solid %4; }"
              "QTableView::indicator, QCheckBox::indicator { width: 14px; height: 14px; }"
              "QTableView::indicator:unchecked, QCheckBox::indicator:unchecked { border: 1px solid %5;"
              " border-radius: 2px; background: %6; }"
              "QTableView::indicator:checked, QCheckBox::indicator:checked {"
              " image: url(:/icons/check.svg); }"
              // The status bar's link shows where the keyboard is, without moving when it does.
              "QLabel#StBarMessages { border: 1px solid transparent; }"
              "QLabel#StBarMessages:focus { border: 1px dotted %7; }")
          .arg(C(p.window).name(), C(p.hintText).name(), C(p.hintBack).name(), C(p.border).name(),
               C(SchemeStyles(gScheme).dark ? Shade(p.border, 0.3) : p.border).name(), C(p.base).name(),
               C(p.link).name()));
}

int CurrentColorScheme() { return gScheme; }

void MakeUiFonts() {
  QFont base = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  // A caption's underlined Alt letter is drawn as a run of its own, which loses the kerning its
  // size was measured with ("To album" came out wider than its label): measured and drawn alike.
  base.setKerning(false);
  const int pixels = QFontInfo(base).pixelSize();
  if (pixels > 0 && CapUiFontPixels(pixels) != pixels) base.setPixelSize(CapUiFontPixels(pixels));
  for (auto& f : gFonts) f = base;
}

QFont& UiFont(int index) { return gFonts.at(static_cast<size_t>(index)); }

void ApplyUiFonts(QWidget* window) {
  if (!window) return;
  const QList<QWidget*> children = window->findChildren<QWidget*>();
  for (QWidget* w : children) {
    const int font = UiFontIndex(KindOf(w));
    if (font >= 0) w->setFont(UiFont(font));
  }
}

}  // namespace skylift::gui
