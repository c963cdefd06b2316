// skylift-cli upload: queues files, folder trees and a hand-off file's list, and sends them.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "CommandSupport.h"
#include "Commands.h"
#include "app/HandOffReader.h"
#include "app/TerminalText.h"
#include "queue/FileQueue.h"
#include "session/AddingSession.h"
#include "session/Dispatcher.h"
#include "settings/LanguageTables.h"
#include "settings/SettingsStore.h"
#include "settings/SizeChoice.h"

namespace skylift::cli {
namespace {

const char* const kUploadHelp =
    "usage: skylift-cli upload [--account NAME] [--album NAME] [--size original|1600|1024|640|PIXELS]\n"
    "                          [--on-conflict skip|replace|both|cancel|ask] [--handoff FILE]\n"
    "                          [--jobs N] [--password-stdin] PATH...\n"
    "Sends files and folder trees to the account's album. Ctrl-C stops after the current file;\n"
    "a second Ctrl-C cancels the transfer at once. --jobs: files prepared at once (1-8; 0, the\n"
    "default, one per core; the options command stores another default).\n"
    "Exit codes: 0 all sent, 1 some failed, 2 usage, 3 log-in failed or aborted.\n";

// Why a path named on the command line cannot go into the queue; empty when it can.
std::string NamedPathProblem(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return {};
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (access(path.c_str(), R_OK) != 0) return std::strerror(errno);
  if (!IsWantedFileName(ExtractFileName(path)))
    return "a kind of file that is never uploaded (.db, .thb, .tmp)";
  if (st.st_size == 0) return "empty file";
  if (!IsQueueableFile(path)) return "not an image file that can be read";
  return {};
}

}  // namespace

int CmdUpload(App& app, const std::vector<std::string>& words) {
  Args args;
  if (!Parse(words, {"account", "album", "size", "on-conflict", "handoff", "jobs"}, {"password-stdin"}, args,
             kUploadHelp))
    return kExitUsage;
  if (args.Has("help")) {
    std::cout << kUploadHelp << kGlobalHelp;
    return kExitOk;
  }
  UploadRequest request;
  request.onConflict = args.Value("on-conflict").value_or("ask");
  if (!CliQuestions::ValidMode(request.onConflict)) {
    std::cerr << "skylift-cli: --on-conflict takes skip, replace, both, cancel or ask\n";
    return kExitUsage;
  }
  if (args.positional.empty() && !args.Has("handoff")) {
    std::cerr << "skylift-cli: nothing to upload\n" << kUploadHelp;
    return kExitUsage;
  }
  if (!InitApp(app, args)) return kExitUsage;
  SettingsStore settings;
  SizeChoice size;
  size.Load(settings);
  request.sizeChoice = size.GetFileSize();
  if (auto s = args.Value("size")) {
    request.sizeChoice = ParseSizeArgument(*s);
    if (request.sizeChoice == -2) {
      std::cerr << "skylift-cli: --size takes original, 1600, 1024, 640 or a number of pixels up to 5000\n";
      return kExitUsage;
    }
  }
  request.jobs = settings.GetUploadJobs();
  if (request.jobs < 0 || request.jobs > kMaxJobs) request.jobs = 0;  // a stored value out of range
  if (auto j = args.Value("jobs")) {
    request.jobs = ParseJobs(*j);
    if (request.jobs < 0) {
      std::cerr << kJobsError;
      return kExitUsage;
    }
  }
  request.account = args.Value("account");
  request.album = args.Value("album");
  request.handoff = args.Value("handoff");
  request.paths = args.positional;
  if (args.Has("password-stdin")) request.password = ReadStdinPassword();
  return UploadFiles(app, request).exitCode;
}

UploadReport UploadFiles(App& app, const UploadRequest& request) {
  UploadReport report;
  CliSession s(app);
  if (!SelectAccount(*s.hub, request.account)) return report;

  // The queue, as the window would fill it: the same adding road, its calls run here.
  FileQueue queue;
  CliQuestions questions(request.onConflict);
  ProgressLine line(StdoutIsTerminal());
  CliAdding adding(line, Interrupted());
  LoopDispatcher here;
  AddingSession adder(queue, questions, here, adding);
  auto addAndWait = [&](auto add) {
    add();
    here.RunUntil([&] { return !adder.Busy(); });
  };
  if (request.handoff) {
    HandOffReader reader;
    const HandOffFileResult handOff = ProcessOpenFile(reader, *request.handoff);
    if (handOff.loaded) {
      addAndWait([&] { adder.AddHandOffList(reader.Files()); });
    } else {
      // A path that is no hand-off file (a photo named by mistake) is left as it is.
      line.Clear();
      std::cerr << "skylift-cli: " << TerminalText(*request.handoff)
                << ": not read as a hand-off file: " << (handOff.found ? handOff.problem : "no such file")
                << "\n";
      ++report.notQueued;
    }
  }
  // Each path named on the command line that cannot be queued is said so, with the reason;
  // the contents of named folders are filtered without a word, as in the window.
  std::vector<std::string> queueable;
  for (const auto& path : request.paths) {
    const std::string problem = NamedPathProblem(path);
    if (problem.empty()) {
      queueable.push_back(path);
      continue;
    }
    line.Clear();
    std::cerr << "skylift-cli: " << TerminalText(path) << ": not queued: " << problem << "\n";
    ++report.notQueued;
  }
  addAndWait([&] { adder.Add(queueable); });
  line.Clear();
  Account cur;
  s.hub->GetCurrentAccount(cur);
  report.service = cur.service;
  report.accountName = cur.name;
  if (queue.Empty()) {
    std::cerr << "skylift-cli: none of the paths names an image file\n";
    report.exitCode = kExitSomeFailed;
    return report;
  }

  UploadOptions options;
  options.sizeChoice = request.sizeChoice;
  options.jobs = request.jobs;
  options.albumName = request.album.value_or(s.hub->Accounts().DefaultAlbumName());
  std::cout << TerminalText(cur.name) << " (" << s.hub->ServiceTitle(cur.service) << "): " << queue.Count()
            << " files\n";

  CliView view(queue, line, queue.Count());
  CliReLogin relogin(request.password);
  UploadRun run(queue, *s.hub, view, &relogin);
  SetActiveRun(&run);
  UploadOutcome out;
  bool escaped = false;
  try {
    out = RunUploadButton(run, *s.hub, view, options, s.opener.get());
  } catch (const std::exception& e) {
    line.Clear();
    std::cerr << FailureHeadline(CauseOf(e)) << "\n  " << TerminalText(e.what()) << "\n";
    escaped = true;
  }
  SetActiveRun(nullptr);
  line.Clear();
  for (const auto& l : s.hub->ErrorLog()) std::cerr << "  " << TerminalText(l) << "\n";
  s.Save();
  report.result = out.result;
  report.albumLink = out.albumLink;
  report.errorLog = s.hub->ErrorLog();
  if (!s.hub->AlbumIdOf(options.albumName).empty()) report.albumName = options.albumName;
  if (escaped || out.result.uploaded == -1 || run.Aborting())
    report.exitCode = kExitLoginOrAborted;
  else
    report.exitCode = out.result.failed > 0 || report.notQueued > 0 ? kExitSomeFailed : kExitOk;
  return report;
}

}  // namespace skylift::cli
