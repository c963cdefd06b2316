#pragma once
// What every skylift-cli command shares: configuration, language, settings, interruption.
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "Args.h"
#include "settings/LanguageTables.h"
#include "settings/ServiceConfig.h"

namespace skylift {
class UploadRun;
}

namespace skylift::cli {

// Another Skylift held the account file's lock past the time-out: nothing was read or changed.
class AccountsBusyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct App {
  ServiceConfig config;
  std::unique_ptr<LanguageTables> lang;
  bool yes = false;  // browser prompts go on at once
  bool openBrowser = true;
  // The demo only: addresses handed to the browser are fetched in-process instead, following
  // redirects, as a browser approving at once would (the sandbox's Flickr OAuth page).
  bool fetchBrowserAddresses = false;
  std::string accountFile;  // empty: the user's account file

  // Reads --config, sets up the text cipher and the language (--lang). False with a message.
  bool Init(const Args& args, std::string& error);
};

// Ctrl-C: the first asks the run under way to stop after the current file, the second cancels
// the transfer at once. Without a run, the first ends the program.
void StartInterruptWatch();
void SetActiveRun(UploadRun* run);
// Runs on the watcher's thread before an interrupt ends the program (the demo stops its sandbox).
void SetInterruptExitHook(void (*hook)());
std::atomic<bool>& Interrupted();

std::string ProgramDir();
std::string FindLanguageFolder();

// A command: the word that names it and what runs it with the words after it; an exit code.
// Each lives in a file of its own (AccountsCommand.cpp, ...); main.cpp holds the table.
struct Command {
  const char* name;
  int (*run)(App& app, const std::vector<std::string>& words);
};

int CmdAccounts(App& app, const std::vector<std::string>& words);
int CmdAlbums(App& app, const std::vector<std::string>& words);
int CmdUpload(App& app, const std::vector<std::string>& words);
int CmdHistory(App& app, const std::vector<std::string>& words);
int CmdOptions(App& app, const std::vector<std::string>& words);
int CmdHandOff(App& app, const std::vector<std::string>& words);
int CmdSeal(App& app, const std::vector<std::string>& words);
int CmdDemo(const std::vector<std::string>& words);

// Global options every command takes.
inline const std::set<std::string> kGlobalValued{"config", "lang"};
inline const std::set<std::string> kGlobalFlags{"help", "yes", "no-browser"};

}  // namespace skylift::cli
