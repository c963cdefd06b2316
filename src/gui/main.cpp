// skylift: the desktop window.
#include <QApplication>
#include <QSessionManager>
#include <iostream>

#include <unistd.h>

#include "GuiText.h"
#include "MainWindow.h"
#include "session/EndSignals.h"
#include "Schemes.h"
#include "app/DataDirs.h"
#include "settings/SecretFiles.h"
#include "app/SingleInstance.h"
#include "app/StartArgs.h"
#include "app/TerminalText.h"
#include "app/UrlOpener.h"
#include "imaging/ConvertedFiles.h"
#include "imaging/ImagingRuntime.h"
#include "settings/SettingsStore.h"

namespace {

const char* kHelp =
    "usage: skylift [FILE|FOLDER]...\n"
    "       skylift COPEN HANDOFF-FILE\n"
    "Opens the Skylift window and queues the named pictures and folders. When Skylift already\n"
    "runs, the files go to its window instead, and this start ends at once.\n"
    "\n"
    "  -h, --help   print this help and end\n"
    "  --version    print the version and end\n"
    "  --           what follows are file names, also when they begin with \"-\"\n"
    "\n"
    "The toolkit's options (-platform NAME, -style NAME, ...) are taken as well.\n";

std::string WorkingDir() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
}

// A second start with files: they go to the running window; the exit code says whether they got there.
int HandOver(const std::vector<std::string>& files, const std::string& runtimeDir) {
  using Status = skylift::FilesHandOverResult::Status;
  const skylift::FilesHandOverResult r = skylift::HandFilesToRunningInstance(files, runtimeDir);
  for (const auto& f : r.skipped)
    std::cerr << "skylift: cannot hand over \"" << f << "\": its name holds \"|\" or a line break\n";
  switch (r.status) {
    case Status::HandedOver:
      return r.skipped.empty() ? 0 : 1;
    case Status::NoInstance:
      std::cerr << "skylift: Skylift runs but does not listen for files; nothing was handed over\n";
      return 1;
    case Status::NoAnswer:
      std::cerr << "skylift: the running Skylift did not answer; it takes the files when it can\n";
      return 1;
    case Status::Failed:
      std::cerr << "skylift: " << r.error << "\n";
      return 1;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace skylift;
  const StartArgs start = ParseStartArgs(std::vector<std::string>(argv + 1, argv + argc), WorkingDir());
  switch (start.kind) {
    case StartArgs::Kind::Help:
      std::cout << kHelp;
      return 0;
    case StartArgs::Kind::Version:
      std::cout << "skylift " SKYLIFT_VERSION "\n";
      return 0;
    case StartArgs::Kind::Usage:
      std::cerr << "skylift: " << start.error << "\n" << kHelp;
      return 2;
    case StartArgs::Kind::Window:
    case StartArgs::Kind::COpen:
      break;
  }

  // A second start ends at once, before any window exists; files named on its command line go
  // to the running window first.
  SingleInstance instance;
  const SingleInstance::Result held = instance.Acquire();
  if (held == SingleInstance::Result::AlreadyRunning)
    return start.files.empty() ? 0 : HandOver(start.files, instance.Folder());
  if (held == SingleInstance::Result::Failed)
    std::cerr << "skylift: running without the single-instance guard: " << instance.Error() << "\n";

  QApplication app(argc, argv);
  QApplication::setApplicationName("Skylift");
  QApplication::setApplicationDisplayName(gui::kAppTitle);
  QApplication::setApplicationVersion(SKYLIFT_VERSION);
  QApplication::setDesktopFileName("skylift");
  SkyliftInitGuiResources();
  gui::MakeUiFonts();
  QApplication::setFont(gui::UiFont(0));

  gui::StartUp startUp;
  for (int i = 1; i < argc; ++i) startUp.args.emplace_back(argv[i]);
  startUp.files = start.files;
  startUp.dataDir = FindDataDir(ProgramDir(), SKYLIFT_SOURCE_DATA_DIR);
  std::string configError;
  startUp.config = ServiceConfig::LoadDefault(&configError);
  // The same start-up checks as the terminal tool's.
  if (!configError.empty())
    std::cerr << "skylift: warning: " << TerminalText(configError, TerminalTextMode::Lines) << "\n";
  for (const auto& w : ReadableSecretWarnings(startUp.config))
    std::cerr << "skylift: warning: " << TerminalText(w) << "\n";
  // Sign-in pages and converted copies of a run that ended before it could remove them.
  RemoveStaleLinkPages();
  SweepAbandonedConversions();
  SetImagingWarningHandler([](const std::string& m) {
    std::cerr << ("skylift: warning: " + TerminalText(m) + "\n") << std::flush;
  });
  SettingsStore::SetServiceConfig(startUp.config);
  if (held == SingleInstance::Result::Acquired) startUp.instance = &instance;

  // Made before the window, which watches it to the end.
  EndSignals endSignals;
  gui::MainWindow window(std::move(startUp));
  if (!window.LanguagesFound()) {
    std::cerr << "skylift: no language file found (looked in";
    for (const auto& dir : DataDirCandidates(ProgramDir(), SKYLIFT_SOURCE_DATA_DIR))
      std::cerr << " " << dir << "/lang";
    std::cerr << "); set SKYLIFT_DATA_DIR to the folder that holds lang/\n";
    return 1;
  }
  // A logout's SIGTERM, Ctrl-C or a closed terminal end the window the ordinary way: the run is
  // cancelled, and the accounts and settings are stored before the process goes.
  window.EndOnSignals(endSignals);
  // The desktop session ends: store now, it may not wait for the window to close.
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &window,
                   [&](QSessionManager&) { window.StoreNow(); });
  window.show();
  return app.exec();
}
