#pragma once
// What every window test program does before its tests: a home of its own (settings, account
// file, runtime folder), English texts, the program's resources and fonts.
#include <QApplication>
#include <QTest>
#include <filesystem>

#include "Schemes.h"
#include "TempDir.h"
#include "settings/LangTables.h"

namespace skylift::test {

inline std::string GuiHome() { return qEnvironmentVariable("SKYLIFT_TEST_HOME").toStdString(); }

template <class Test>
int RunGuiTests(int argc, char** argv) {
  namespace fs = std::filesystem;
  TempDir home;
  fs::create_directories(home.path() + "/run");
  fs::permissions(home.path() + "/run", fs::perms::owner_all, fs::perm_options::replace);
  qputenv("SKYLIFT_TEST_HOME", home.path().c_str());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/cfg").c_str());
  qputenv("XDG_DATA_HOME", (home.path() + "/data").c_str());
  qputenv("XDG_RUNTIME_DIR", (home.path() + "/run").c_str());
  qputenv("LC_ALL", "en_US.UTF-8");
  qputenv("SKYLIFT_CONFIG", (home.path() + "/no-such.conf").c_str());
  QApplication app(argc, argv);
  SkyliftInitGuiResources();
  gui::MakeUiFonts();
  // Dialogs made without a window still read their texts from a table.
  TMultiLangObj english;
  english.ScanFolder(SKYLIFT_SOURCE_DIR "/lang/");
  english.SetLanguage("English");
  SetLangObj(&english);
  Test t;
  return QTest::qExec(&t, argc, argv);
}

}  // namespace skylift::test
