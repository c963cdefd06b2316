// The window with the keyboard alone and through a screen reader's eyes: Tab leaves the queue and
// goes round every window and dialog, every command has its key and every control a name on
// the accessibility bus (QAccessible), and the whole road from adding files to reading the
// summary goes with no mouse against skylift-sandbox. Offscreen; the keys also under Xvfb.
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "AccountsDialog.h"
#include "ConflictDialog.h"
#include "GuiTestMain.h"
#include "GuiText.h"
#include "MainWindow.h"
#include "OptionsDialog.h"
#include "SandboxWindow.h"

using namespace skylift;
using namespace skylift::gui;
using namespace skylift::test;

namespace {

// Roles of the controls a person works: each must have a name a screen reader can say.
bool Interactive(QAccessible::Role role) {
  switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::List:
    case QAccessible::Table:
    case QAccessible::Tree:
    case QAccessible::ProgressBar:
    case QAccessible::EditableText:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::Link:
    case QAccessible::MenuItem:
      return true;
    default:
      return false;
  }
}

// Every visible control under `iface` without a name, as "role (object name)"; lists, tables
// and trees are named as a whole, their cells are their data.
void UnnamedControls(QAccessibleInterface* iface, QStringList& out, int depth = 0) {
  if (!iface || depth > 30) return;
  if (iface->state().invisible) return;
  const QAccessible::Role role = iface->role();
  if (Interactive(role) && iface->text(QAccessible::Name).trimmed().isEmpty()) {
    QObject* o = iface->object();
    out << QString("%1 (%2 %3)")
               .arg(int(role))
               .arg(o ? o->metaObject()->className() : "?", o ? o->objectName() : QString());
  }
  if (role == QAccessible::Table || role == QAccessible::List || role == QAccessible::Tree) return;
  for (int i = 0; i < iface->childCount(); ++i) UnnamedControls(iface->child(i), out, depth + 1);
}

// Tab from `start` until the focus comes back to it; every control that takes the focus by Tab
// must be met on the way, and the focus must come back (no trap).
QString TabCycle(QWidget* top, QWidget* start) {
  QList<QWidget*> focusable;
  for (QWidget* c : top->findChildren<QWidget*>())
    if ((c->focusPolicy() & Qt::TabFocus) && c->isVisibleTo(top) && c->isEnabled() && c->window() == top &&
        !c->focusProxy())
      focusable << c;
  start->setFocus(Qt::TabFocusReason);
  if (QApplication::focusWidget() != start)
    return QString("the start takes no focus: %1 %2 (%3 has it)")
        .arg(start->metaObject()->className(), start->objectName(),
             QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
  QSet<QWidget*> met;
  for (int i = 0; i < 3 * focusable.size() + 3; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* now = QApplication::focusWidget();
    if (!now) return "the focus went nowhere";
    if (now == start) {
      for (QWidget* f : focusable)
        if (!met.contains(f) && f != start)
          return QString("never reached by Tab: %1 %2").arg(f->metaObject()->className(), f->objectName());
      return {};
    }
    met.insert(now);
  }
  return "Tab never came back to the start (a focus trap)";
}

}  // namespace

class AccessTest : public QObject {
  Q_OBJECT

  static void WaitAdding(MainWindow& w) {
    if (w.Adding()) {
      QSignalSpy done(&w, &MainWindow::addingFinished);
      QVERIFY(done.wait(30000));
    }
  }

 private slots:
  void init() {
    test::ResetGuiHome();
    SetColorScheme(1);
  }
  void cleanup() { SettingsStore::SetServiceConfig(ServiceConfig{}); }

  // Tab, Shift+Tab and Ctrl+Tab leave the queue; every command has its key, shown in the menus
  // and tool tips, and every caption its Alt letter, none twice in one window.
  void TheKeyboardLeavesTheQueueAndReachesEveryCommand() {
    auto w = Open(ServiceConfig{});
    w->AddPaths({kSamples});
    WaitAdding(*w);
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    for (const auto& [key, mods] : std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>{
             {Qt::Key_Tab, Qt::NoModifier},
             {Qt::Key_Backtab, Qt::ShiftModifier},
             {Qt::Key_Tab, Qt::ControlModifier},
             {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier}}) {
      w->List()->setFocus(Qt::TabFocusReason);
      QCOMPARE(QApplication::focusWidget(), w->List());
      QTest::keyClick(w->List(), key, mods);
      QVERIFY2(QApplication::focusWidget() != w->List(), qPrintable(QKeySequence(key | mods).toString()));
    }
    // Commands and their keys: the tool tip says the key.
    const struct {
      QWidget* control;
      QKeySequence key;
    } keys[] = {
        {w->UploadButton(), QKeySequence("Ctrl+U")},
        {w->findChild<QPushButton*>("gbtnAddFiles"), QKeySequence::Open},
        {w->findChild<QPushButton*>("gbtnAddFolder"), QKeySequence("Ctrl+Shift+O")},
        {w->findChild<QToolButton*>("gbtnRemove"), QKeySequence::Delete},
        {w->findChild<QToolButton*>("gbtnRefreshAlbums"), QKeySequence::Refresh},
        {w->findChild<QPushButton*>("btnCloseAbort"), QKeySequence::Quit},
        {w->findChild<QToolButton*>("gbtnMain"), QKeySequence(Qt::Key_F10)},
    };
    for (const auto& k : keys) {
      QVERIFY(k.control);
      QVERIFY2(k.control->toolTip().contains(k.key.toString(QKeySequence::NativeText)),
               qPrintable(k.control->objectName() + ": " + k.control->toolTip()));
      QVERIFY2(!k.control->toolTip().contains('&'), qPrintable(k.control->toolTip()));
    }
    auto* menu = w->findChild<QToolButton*>("gbtnMain")->menu();
    for (QAction* a : menu->actions())
      if (!a->isSeparator())
        QVERIFY2(!a->shortcut().isEmpty() || !QKeySequence::mnemonic(a->text()).isEmpty(),
                 qPrintable(a->text()));
    for (QAction* a : {w->findChild<QToolButton*>("gbtnMain")->menu()->actions().at(0)})
      QCOMPARE(a->shortcut(), QKeySequence("Ctrl+Shift+A"));
    // Alt letters of the window's captions, one each, none twice.
    QSet<QString> letters;
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
      if (!b->isVisibleTo(w.get()) || b->text().isEmpty()) continue;
      const QKeySequence m = QKeySequence::mnemonic(b->text());
      QVERIFY2(!m.isEmpty(), qPrintable(b->text()));
      QVERIFY2(!letters.contains(m.toString()), qPrintable(b->text()));
      letters.insert(m.toString());
    }
    for (QLabel* l : {w->findChild<QLabel*>("lbAccnts"), w->findChild<QLabel*>("lbAlbums")}) {
      QVERIFY(l && l->buddy());
      const QKeySequence m = QKeySequence::mnemonic(l->text());
      QVERIFY2(!m.isEmpty() && !letters.contains(m.toString()), qPrintable(l->text()));
      letters.insert(m.toString());
    }
    // Some of the keys at work: F10 opens the main menu, Ctrl+, the preferences.
    bool opened = false;
    QTimer::singleShot(100, menu, [&] {
      opened = menu->isVisible();
      menu->close();
    });
    QTest::keyClick(w.get(), Qt::Key_F10);  // the menu runs its own loop until it closes
    QTRY_VERIFY(opened);
    QTimer::singleShot(0, w->Options(), [o = w->Options()] { o->CancelButton()->click(); });
    bool shown = false;
    connect(w->Options(), &QDialog::finished, this, [&] { shown = true; });
    QTest::keySequence(w.get(), QKeySequence("Ctrl+,"));
    QTRY_VERIFY(shown);
  }

  // Screen readers: every control has a name, the main menu's items are reachable under its
  // button, the progress bar and the queue say what they are, the conflict dialog's big buttons
  // name their files, and Tab goes round every window and its dialogs and comes back.
  void TheAccessibilityTreeNamesEveryControlAndTabGoesRound() {
    auto w = Open(ServiceConfig{});
    w->AddPaths({kSamples});
    WaitAdding(*w);
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    QStringList unnamed;
    UnnamedControls(QAccessible::queryAccessibleInterface(w.get()), unnamed);
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join("; ")));
    QVERIFY(!QAccessible::queryAccessibleInterface(w->findChild<QProgressBar*>())
                 ->text(QAccessible::Name)
                 .isEmpty());
    QCOMPARE(QAccessible::queryAccessibleInterface(w->List())->text(QAccessible::Name), L("ALS_QUEUE_LIST"));
    // The main menu hangs under its button.
    QAccessibleInterface* button =
        QAccessible::queryAccessibleInterface(w->findChild<QToolButton*>("gbtnMain"));
    QVERIFY(button->childCount() >= 1);
    QAccessibleInterface* menu = button->child(0);
    QVERIFY(menu);
    QStringList items;
    for (int i = 0; i < menu->childCount(); ++i) items << menu->child(i)->text(QAccessible::Name);
    QVERIFY2(items.contains(L("ALS_PREFERENCES")) && items.contains(L("ALS_MANAGE_ACCNTS")),
             qPrintable(items.join(", ")));
    QCOMPARE(TabCycle(w.get(), w->List()), QString());

    for (DialogBase* d : std::initializer_list<DialogBase*>{w->Options(), w->AccountsDlg()}) {
      QVERIFY(d);
      d->show();
      QVERIFY(QTest::qWaitForWindowExposed(d));
      d->activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(d));
      QStringList missing;
      UnnamedControls(QAccessible::queryAccessibleInterface(d), missing);
      QVERIFY2(missing.isEmpty(), qPrintable(d->objectName() + ": " + missing.join("; ")));
      QWidget* first = d->nextInFocusChain();
      while (!(first->focusPolicy() & Qt::TabFocus) || !first->isVisibleTo(d) || !first->isEnabled() ||
             first->focusProxy())
        first = first->nextInFocusChain();
      QCOMPARE(TabCycle(d, first), QString());
      d->hide();
    }
    const std::string a = kSamples + "/meadow-1200x800.jpg", b = kSamples + "/tower-800x1200.jpg";
    ConflictDialog conflict(a, b, "meadow-1200x800 (2).jpg", w.get());
    conflict.show();
    QVERIFY(QTest::qWaitForWindowExposed(&conflict));
    conflict.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&conflict));
    QStringList missing;
    UnnamedControls(QAccessible::queryAccessibleInterface(&conflict), missing);
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join("; ")));
    QVERIFY(conflict.ReplaceButton()->accessibleName().contains("meadow-1200x800.jpg"));
    QVERIFY(conflict.KeepButton()->accessibleName().contains("tower-800x1200.jpg"));
    QVERIFY(conflict.BothButton()->accessibleName().contains("meadow-1200x800 (2).jpg"));
    QCOMPARE(TabCycle(&conflict, conflict.ReplaceButton()), QString());
    conflict.SkipButton()->click();
  }

  // The road with no mouse: files added through the file dialog, account and album chosen, the
  // run started and its summary's link opened, all by keys.
  void TheWholeRoadWorksWithTheKeyboardAlone() {
    SandboxWithTls tls;
    auto w = Open(tls.Config());
    Modals modals;
    QVERIFY(MakeAccount(*w, modals, Fill("Mine", ServiceKind::Flickr)));
    QVERIFY(MakeAccount(*w, modals, Fill("Second", ServiceKind::Flickr)));
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    const std::string photo = kSamples + "/meadow-1200x800.jpg";

    // Ctrl+O, the path typed, Enter.
    bool typed = false;
    QTimer dialogs;
    connect(&dialogs, &QTimer::timeout, this, [&] {
      auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!d || !d->isVisible()) return;
      QWidget* edit = d->focusWidget();
      if (!edit) return;
      if (!typed) {
        typed = true;
        QTest::keyClicks(edit, Q(photo));
      }
      // The name's completion list may have come up meanwhile: Escape closes it, as a person
      // would before pressing Enter.
      if (QWidget* popup = QApplication::activePopupWidget()) {
        QTest::keyClick(popup, Qt::Key_Escape);
        return;
      }
      QTest::keyClick(d->focusWidget(), Qt::Key_Return);
    });
    dialogs.start(50);
    QTest::keySequence(w.get(), QKeySequence::Open);
    dialogs.stop();
    QVERIFY(typed);
    if (w->Adding()) {
      QSignalSpy done(w.get(), &MainWindow::addingFinished);
      QVERIFY(done.wait(30000));
    }
    QCOMPARE(static_cast<int>(w->Queue().Count()), 1);
    // A desktop gives the window back its activation when the dialog goes; offscreen, the test does.
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));

    // Alt+P: the account selector; Up picks the first account.
    QTest::keyClick(w.get(), Qt::Key_P, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w->Accounts()));
    QTest::keyClick(w->Accounts(), Qt::Key_Up);
    QCOMPARE(w->Accounts()->currentText(), QString("Mine (Flickr)"));
    QCOMPARE(w->Hub()->Accounts().At(w->Hub()->Accounts().CurrentIndex()).name, std::string("Mine"));
    // Alt+T: the album selector; Home picks the first album.
    QTest::keyClick(w.get(), Qt::Key_T, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w->Albums()));
    QTest::keyClick(w->Albums(), Qt::Key_Home);
    const QString album = w->Albums()->currentText();
    QVERIFY(album != L("ALS_DEFAULT"));

    // Ctrl+U; the one file is refused by the service, so the summary is a link to the log.
    tls.sb.Control({{"fail", "upload"},
                    {"mode", "error"},
                    {"code", "5"},
                    {"msg", "Filetype was not recognised"},
                    {"count", "1"}});
    QSignalSpy finished(w.get(), &MainWindow::uploadFinished);
    QTest::keySequence(w.get(), QKeySequence("Ctrl+U"));
    QVERIFY(w->Uploading());
    QVERIFY(finished.wait(120000));
    // The first run to a service says once that positions are sent, in a window of its own:
    // read, and closed with Enter, as a keyboard user would.
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->objectName() == "LocationNote" && top->isVisible()) {
        const QPointer<QWidget> note(top);  // it goes when it closes
        QTest::keyClick(top->focusWidget() ? top->focusWidget() : top, Qt::Key_Return);
        QTRY_VERIFY(!note || !note->isVisible());
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
      }
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w->List()));
    QLabel* summary = w->MessagesPanel();
    QVERIFY(summary->text().contains("<a "));
    QVERIFY(!QAccessible::queryAccessibleInterface(summary)->text(QAccessible::Name).isEmpty());
    for (int i = 0; i < 20 && QApplication::focusWidget() != summary; ++i)
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(summary));
    modals.messages.clear();
    QTest::keyClick(summary, Qt::Key_Return);
    QTRY_COMPARE(modals.messages.size(), size_t{1});
  }
};

int main(int argc, char** argv) { return skylift::test::RunGuiTests<AccessTest>(argc, argv); }

#include "AccessTest.moc"
