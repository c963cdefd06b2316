#pragma once
// Pieces of the commands that other commands (the demo) drive directly, so that they go the
// same road as a user typing the command.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "App.h"
#include "queue/UploadRun.h"

namespace skylift::cli {

struct NewAccount {
  ServiceKind service = ServiceKind::None;
  std::optional<std::string> name;  // none: a fresh name
  std::string email;                // Picasa only
  std::string password;             // Picasa only
  bool keepInfo = true;
};

// Logs the new account in and stores it as the account used last; prints it. An exit code.
int AddAccount(App& app, const NewAccount& account);

struct UploadRequest {
  std::optional<std::string> account;  // none: the account used last
  std::optional<std::string> album;    // none: the album chosen last for the account
  int32_t sizeChoice = 0;              // as SizeChoice::GetFileSize gives it
  int32_t jobs = 0;                    // files converted at once; 0: one per core
  std::string onConflict = "ask";      // CliQuestions' modes
  std::vector<std::string> paths;      // files and folders
  std::optional<std::string> handoff;  // a hand-off file to read as well
  std::string password;                // a Picasa log-in again; empty: asked on the terminal
  bool again = false;                  // send even what the record holds
  bool resume = false;                 // take up the newest unfinished run instead of paths
  std::optional<std::string> report;   // write the run's report (JSON) to this file
};

struct UploadReport {
  int exitCode = 2;
  UploadResult result;                      // Uploaded -1: the run never reached its file loop
  ServiceKind service = ServiceKind::None;  // the account's service
  std::string accountName;
  std::string albumName;  // the album the files went to; empty: the default album
  std::string albumLink;  // Picasa: the album page opened after the run
  std::vector<std::string> errorLog;
  int notQueued = 0;  // paths named on the command line that could not be queued
};

// Queues the paths and runs the upload with the terminal's display; Ctrl-C aborts.
UploadReport UploadFiles(App& app, const UploadRequest& request);

}  // namespace skylift::cli
