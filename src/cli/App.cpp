#include "App.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <thread>

#include "accounts/AccountList.h"
#include "app/DataDirs.h"
#include "settings/SecretFiles.h"
#include "app/TerminalText.h"
#include "app/UrlOpener.h"
#include "imaging/ConvertedFiles.h"
#include "imaging/ImagingRuntime.h"
#include "queue/UploadRun.h"
#include "settings/SettingsStore.h"
#include "settings/PassPhrase.h"

namespace skylift::cli {
namespace {

std::atomic<UploadRun*> gRun{nullptr};
std::atomic<bool> gInterrupted{false};
std::atomic<void (*)()> gExitHook{nullptr};

bool IsDir(const std::string& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::atomic<bool>& Interrupted() { return gInterrupted; }
void SetActiveRun(UploadRun* run) { gRun.store(run); }
void SetInterruptExitHook(void (*hook)()) { gExitHook.store(hook); }

void StartInterruptWatch() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Every thread made after this inherits the mask; the watcher takes the signals in order.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int count = 0;
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      ++count;
      gInterrupted.store(true);
      UploadRun* run = gRun.load();
      if (!run || sig == SIGTERM) {
        if (run) run->CancelTransfer();
        if (!run) {
          std::cerr << "\ninterrupted\n";
          if (auto hook = gExitHook.load()) hook();
          std::_Exit(130);
        }
        continue;
      }
      if (count == 1) {
        std::cerr << "\n" << Lang("ALS_ABORTING") << "... (Ctrl-C again cancels the transfer at once)\n";
        run->Abort();
      } else {
        run->CancelTransfer();
      }
    }
  }).detach();
}

std::string ProgramDir() { return skylift::ProgramDir(); }

std::string FindLanguageFolder() {
  const std::string found = skylift::FindLanguageFolder(ProgramDir(), SKYLIFT_SOURCE_DATA_DIR);
  return found.empty() ? std::string(SKYLIFT_SOURCE_DATA_DIR) + "/lang" : found;
}

bool App::Init(const Args& args, std::string& error) {
  yes = args.Has("yes");
  openBrowser = !args.Has("no-browser");
  std::string cfgError;
  const std::string path = args.Value("config").value_or(ServiceConfig::DefaultPath());
  if (auto p = args.Value("config"); p && !IsDir(*p)) {
    struct stat st {};
    if (stat(p->c_str(), &st) != 0) {
      error = "no configuration file " + TerminalText(*p);
      return false;
    }
  }
  config = ServiceConfig::Load(path, &cfgError);
  if (!cfgError.empty()) std::cerr << "warning: " << TerminalText(cfgError, TerminalTextMode::Lines) << "\n";
  for (const auto& w : ReadableSecretWarnings(config)) std::cerr << "warning: " << TerminalText(w) << "\n";
  // Sign-in pages and converted copies of an earlier run that ended before it could remove them.
  RemoveStaleLinkPages();
  SweepAbandonedConversions();
  // libvips' own warnings read like ours; one write a line, as they come from worker threads.
  SetImagingWarningHandler(
      [](const std::string& m) { std::cerr << ("warning: " + TerminalText(m) + "\n") << std::flush; });
  std::string cipherError;
  if (!SetupProcessCipher(config, &cipherError)) {
    error = "cannot set up the account cipher: " + cipherError;
    return false;
  }
  SettingsStore::SetServiceConfig(config);
  // A stuck holder of the account file's lock is waited for aloud, not in silence.
  LockWait wait = AccountList::DefaultLockWait();
  wait.onWaiting = [] { std::cerr << kAccountLockNotice << "\n" << std::flush; };
  AccountList::SetDefaultLockWait(std::move(wait));

  lang = std::make_unique<LanguageTables>();
  lang->ScanFolder(FindLanguageFolder() + "/");
  SetLanguageTables(lang.get());
  if (auto name = args.Value("lang")) {
    lang->SetLanguage(*name);
    if (lang->LanguageIndex() < 0) {
      error = "no language \"" + TerminalText(*name) + "\"; installed:";
      for (const auto& l : lang->Languages()) error += " " + l.substr(0, l.find('='));
      return false;
    }
  } else {
    lang->SelectSystemLanguage();
  }
  return true;
}

}  // namespace skylift::cli
