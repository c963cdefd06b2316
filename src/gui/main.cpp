// skylift: the desktop window.
#include <QApplication>
#include <iostream>

#include "GuiText.h"
#include "MainWindow.h"
#include "Schemes.h"
#include "app/DataDirs.h"
#include "app/SingleInstance.h"
#include "settings/IniRegistry.h"

int main(int argc, char** argv) {
  using namespace skylift;
  // A second start ends at once, before any window exists.
  SingleInstance instance;
  const SingleInstance::Result held = instance.Acquire();
  if (held == SingleInstance::Result::AlreadyRunning) return 0;
  if (held == SingleInstance::Result::Failed)
    std::cerr << "skylift: running without the single-instance guard: " << instance.Error() << "\n";

  QApplication app(argc, argv);
  QApplication::setApplicationName("Skylift");
  QApplication::setApplicationDisplayName(gui::kAppTitle);
  QApplication::setDesktopFileName("skylift");
  SkyliftInitGuiResources();
  gui::MakeUiFonts();
  QApplication::setFont(gui::UiFont(0));

  gui::StartUp startUp;
  for (int i = 1; i < argc; ++i) startUp.args.emplace_back(argv[i]);
  startUp.dataDir = FindDataDir(ProgramDir(), SKYLIFT_SOURCE_DATA_DIR);
  std::string configError;
  startUp.config = ServiceConfig::LoadDefault(&configError);
  if (!configError.empty()) std::cerr << "skylift: warning: " << configError << "\n";
  TIniRegistry::SetServiceConfig(startUp.config);
  if (held == SingleInstance::Result::Acquired) startUp.instance = &instance;

  gui::MainWindow window(std::move(startUp));
  if (!window.LanguagesFound()) {
    std::cerr << "skylift: no language file found (looked in";
    for (const auto& dir : DataDirCandidates(ProgramDir(), SKYLIFT_SOURCE_DATA_DIR)) std::cerr << " " << dir << "/lang";
    std::cerr << "); set SKYLIFT_DATA_DIR to the folder that holds lang/\n";
    return 1;
  }
  window.show();
  return app.exec();
}
