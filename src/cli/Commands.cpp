// skylift-cli commands over the core: accounts, albums, upload, options, handoff, seal.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>

#include "App.h"
#include "Commands.h"
#include "FrontEnd.h"
#include "accounts/AccountEditor.h"
#include "accounts/FailureCause.h"
#include "accounts/ServiceHub.h"
#include "app/HandOffChannel.h"
#include "app/HandOffReader.h"
#include "app/TerminalText.h"
#include "queue/FileQueue.h"
#include "queue/UploadRun.h"
#include "settings/SettingsStore.h"
#include "settings/PassPhrase.h"
#include "settings/SizeChoice.h"
#include "text/StrUtil.h"
#include "ui/MainWindowController.h"

namespace skylift::cli {
namespace {

const char* kAccountsHelp =
    "usage: skylift-cli accounts list\n"
    "       skylift-cli accounts add --service flickr|picasa|facebook [--name NAME] [--email ADDRESS]\n"
    "                                [--password-stdin] [--no-keep]\n"
    "       skylift-cli accounts edit NAME [--name NEW] [--email ADDRESS] [--password-stdin]\n"
    "       skylift-cli accounts delete NAME\n"
    "       skylift-cli accounts use NAME\n"
    "Flickr and Facebook accounts log in through the web browser; Picasa asks for the Google\n"
    "password (without echo, or the first line of standard input with --password-stdin).\n";

const char* kAlbumsHelp =
    "usage: skylift-cli albums [--account NAME] [--refresh]\n"
    "Lists the albums of the account (the one used last by default); --refresh asks the service.\n";

const char* kUploadHelp =
    "usage: skylift-cli upload [--account NAME] [--album NAME] [--size original|1600|1024|640|PIXELS]\n"
    "                          [--on-conflict skip|replace|both|cancel|ask] [--handoff FILE]\n"
    "                          [--jobs N] [--password-stdin] PATH...\n"
    "Sends files and folder trees to the account's album. Ctrl-C stops after the current file;\n"
    "a second Ctrl-C cancels the transfer at once. --jobs: files prepared at once (1-8; 0, the\n"
    "default, one per core; the options command stores another default).\n"
    "Exit codes: 0 all sent, 1 some failed, 2 usage, 3 log-in failed or aborted.\n";

const char* kOptionsHelp =
    "usage: skylift-cli options [--size original|1600|1024|640|PIXELS] [--jobs N]\n"
    "Shows or stores the size to which images are reduced before they are sent, and how many\n"
    "files an upload prepares at once (0: one per core).\n";

// --jobs: 0 (one per core) up to the pool's largest; -1 when the text is none of these.
int32_t ParseJobs(const std::string& text) {
  if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  const int32_t n = std::stoi(text);
  return n <= kMaxJobs ? n : -1;
}
const char* kJobsError = "skylift-cli: --jobs takes a number from 0 (one per core) to 8\n";

const char* kGlobalHelp =
    "Options of every command: --config FILE, --lang NAME, --yes (go on at browser prompts),\n"
    "--no-browser (print addresses only), --help.\n";

bool ParseService(const std::string& text, ServiceKind& out) {
  for (const ServiceKind s : kServiceKinds)
    if (SameText(text, ServiceName(s))) {
      out = s;
      return true;
    }
  return false;
}

std::string ReadStdinPassword() {
  std::string line;
  ReadLine(line);
  return line;
}

// A message of several lines that may quote outside text (a server's reply).
std::string MessageText(const std::string& s) { return TerminalText(s, TerminalTextMode::Lines); }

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

// Parses a command's words with the global options added.
bool Parse(const std::vector<std::string>& words, std::set<std::string> valued, std::set<std::string> flags,
           Args& args, const char* help) {
  valued.insert(kGlobalValued.begin(), kGlobalValued.end());
  flags.insert(kGlobalFlags.begin(), kGlobalFlags.end());
  std::string error;
  if (!ParseArgs(words, valued, flags, args, error)) {
    std::cerr << "skylift-cli: " << TerminalText(error) << "\n" << help;
    return false;
  }
  return true;
}

// Sets up configuration, cipher and language; false after a message.
bool InitApp(App& app, const Args& args) {
  std::string error;
  if (app.Init(args, error)) return true;
  std::cerr << "skylift-cli: " << MessageText(error) << "\n";
  return false;
}

// The hub with the terminal's answers, and a report of the account file as read.
struct Session {
  CliPrompts prompts;
  std::shared_ptr<CliOpener> opener;
  std::unique_ptr<ServiceHub> hub;
  Session(App& app)
      : prompts(app.yes, app.openBrowser),
        opener(std::make_shared<CliOpener>(app.openBrowser, app.fetchBrowserAddresses)) {
    hub = std::make_unique<ServiceHub>(app.config, prompts, opener, app.accountFile);
    const auto& load = hub->LoadResult();
    if (load.status == AccountFileLoad::Status::Busy) throw AccountsBusyError(load.message);
    if (!load.message.empty()) std::cerr << "account file: " << load.message << "\n";
  }
  bool Save() {
    const AccountFileSave saved = hub->SaveAccounts();
    if (!saved.ok)
      std::cerr << "account file not written: " << saved.message << "\n";
    else if (!saved.message.empty())
      std::cerr << "account file: " << saved.message << "\n";
    return saved.ok;
  }
};

// Makes the named account (or the one used last) current. False with a message when none.
bool SelectAccount(ServiceHub& hub, const std::optional<std::string>& name) {
  SettingsStore settings;
  const std::string wanted = name.value_or(settings.LastAccountName());
  // Without --account the terminal takes the account the window would select at its start.
  const int index = name ? hub.Accounts().IndexOf(wanted) : LastUsedAccount(hub.Accounts(), settings);
  if (index < 0) {
    if (name)
      std::cerr << "skylift-cli: no account named \"" << TerminalText(wanted) << "\"\n";
    else
      std::cerr << "skylift-cli: no account chosen: give --account NAME or run 'accounts use NAME'\n";
    return false;
  }
  hub.Accounts().SetCurrentIndex(index);
  return true;
}

// Logs the current account in when its stored session is no longer good. False after a message.
bool EnsureLoggedIn(ServiceHub& hub, PasswordReLogin& relogin) {
  Account rec;
  hub.GetCurrentAccount(rec);
  bool ok = false;
  try {
    ok = hub.CheckAccountSession(rec);
  } catch (const std::exception& e) {
    std::cerr << FailureHeadline(CauseOf(e)) << "\n  " << TerminalText(e.what()) << "\n";
    return false;
  }
  if (ok) return true;
  const bool relogged =
      rec.service == ServiceKind::Picasa ? ReLogInWithPassword(hub, relogin) : hub.LoginAccount(rec);
  if (!relogged) {
    std::cerr << Lang("ALS_AUTH_FAIL") << "\n";
    for (const auto& l : hub.ErrorLog()) std::cerr << "  " << TerminalText(l) << "\n";
    return false;
  }
  Account current, fresh;
  hub.GetCurrentAccount(current);
  hub.CollectSession(current.service, fresh);
  fresh.name = current.name;
  fresh.keepInfo = current.keepInfo;
  hub.StoreCurrent(fresh);
  return true;
}

int AccountsList(App& app) {
  Session s(app);
  SettingsStore settings;
  const std::string used = settings.LastAccountName();
  const AccountList& list = s.hub->Accounts();
  if (list.Count() == 0) std::cout << "(no accounts)\n";
  for (int i = 0; i < list.Count(); ++i) {
    const Account& a = list.At(i);
    std::cout << (a.name == used ? "* " : "  ") << TerminalText(a.name) << " (" << ServiceName(a.service)
              << ")";
    if (!a.userName.empty()) std::cout << "  " << TerminalText(a.userName);
    if (list.NeedsNewLogIn(i)) std::cout << "  [needs a new log-in]";
    std::cout << "\n";
  }
  return kExitOk;
}

int ConfirmAndReport(Session& s, const AccountForm& form) {
  const ConfirmOutcome out = ConfirmAccount(*s.hub, form);
  if (out.kind != ConfirmOutcome::Kind::Accepted) {
    std::cerr << MessageText(out.message) << "\n";
    return out.kind == ConfirmOutcome::Kind::NameRefused ? kExitUsage : kExitLoginOrAborted;
  }
  // Saved first: what other processes did meanwhile may change the name it is stored under.
  const bool saved = s.Save();
  Account cur;
  s.hub->GetCurrentAccount(cur);
  if (cur.service == ServiceKind::None)
    return kExitSomeFailed;  // gone from the file meanwhile; Save said why
  SettingsStore settings;
  settings.SetKeepLoginDetails(form.keepInfo);
  settings.SetLastAccountName(cur.name);
  settings.SetLastService(ServiceNumber(cur.service));
  std::cout << TerminalText(cur.name) << " (" << ServiceName(cur.service)
            << "): " << TerminalText(cur.userName) << ", " << cur.albums.size() << " albums\n";
  return saved ? kExitOk : kExitSomeFailed;
}

int AccountsAdd(App& app, const Args& args) {
  NewAccount account;
  if (!ParseService(args.Value("service").value_or(""), account.service)) {
    std::cerr << "skylift-cli: --service flickr|picasa|facebook is needed\n" << kAccountsHelp;
    return kExitUsage;
  }
  account.name = args.Value("name");
  account.keepInfo = !args.Has("no-keep");
  if (account.service == ServiceKind::Picasa) {
    account.email = args.Value("email").value_or("");
    if (account.email.empty()) {
      std::cerr << "skylift-cli: a Picasa account needs --email\n";
      return kExitUsage;
    }
    if (args.Has("password-stdin"))
      account.password = ReadStdinPassword();
    else if (!ReadSecret(Lang("cap_password") + ": ", account.password)) {
      std::cerr << "skylift-cli: give the password on a terminal or with --password-stdin\n";
      return kExitUsage;
    }
  }
  return AddAccount(app, account);
}

int AccountsEdit(App& app, const Args& args) {
  if (args.positional.size() != 2) {
    std::cerr << kAccountsHelp;
    return kExitUsage;
  }
  Session s(app);
  if (!SelectAccount(*s.hub, args.positional[1])) return kExitUsage;
  SettingsStore settings;
  AccountForm form = StartAccountForm(*s.hub, true, settings.KeepLoginDetails());
  Account cur;
  s.hub->GetCurrentAccount(cur);
  form.keepInfo = cur.keepInfo;
  if (auto n = args.Value("name")) form.name = *n;
  if (auto e = args.Value("email")) form.email = *e;
  if (form.service == ServiceKind::Picasa) {
    if (args.Has("password-stdin"))
      form.password = ReadStdinPassword();
    else if (StdinIsTerminal())
      ReadSecret(Lang("cap_password") + " (Enter keeps it): ", form.password);
    if (form.password.empty()) form.password = cur.password;
  }
  return ConfirmAndReport(s, form);
}

// The account named by "accounts VERB NAME"; -1 after a message when there is none.
int NamedAccount(const Session& s, const Args& args) {
  if (args.positional.size() != 2) {
    std::cerr << kAccountsHelp;
    return -1;
  }
  const int index = s.hub->Accounts().IndexOf(args.positional[1]);
  if (index < 0)
    std::cerr << "skylift-cli: no account named \"" << TerminalText(args.positional[1]) << "\"\n";
  return index;
}

int AccountsDelete(App& app, const Args& args) {
  Session s(app);
  const int index = NamedAccount(s, args);
  if (index < 0) return kExitUsage;
  DeleteAccount(s.hub->Accounts(), index);
  SettingsStore settings;
  Account cur;
  s.hub->GetCurrentAccount(cur);
  settings.SetLastAccountName(cur.service != ServiceKind::None ? cur.name : "");
  std::cout << "deleted " << TerminalText(args.positional[1]) << "\n";
  return s.Save() ? kExitOk : kExitSomeFailed;
}

int AccountsUse(App& app, const Args& args) {
  Session s(app);
  const int index = NamedAccount(s, args);
  if (index < 0) return kExitUsage;
  SettingsStore settings;
  settings.SetLastAccountName(args.positional[1]);
  settings.SetLastService(ServiceNumber(s.hub->Accounts().At(index).service));
  return kExitOk;
}

}  // namespace

int AddAccount(App& app, const NewAccount& account) {
  Session s(app);
  SettingsStore settings;
  AccountForm form = StartAccountForm(*s.hub, false, settings.KeepLoginDetails());
  form.service = account.service;
  if (account.name) form.name = *account.name;
  if (!account.keepInfo) form.keepInfo = false;
  if (account.service == ServiceKind::Picasa) {
    form.email = account.email;
    form.password = account.password;
  }
  return ConfirmAndReport(s, form);
}

int CmdAccounts(App& app, const std::vector<std::string>& words) {
  Args args;
  if (!Parse(words, {"service", "name", "email"}, {"password-stdin", "no-keep"}, args, kAccountsHelp))
    return kExitUsage;
  if (args.Has("help")) {
    std::cout << kAccountsHelp << kGlobalHelp;
    return kExitOk;
  }
  const std::string verb = args.positional.empty() ? "list" : args.positional[0];
  if (!InitApp(app, args)) return kExitUsage;
  if (verb == "list") return AccountsList(app);
  if (verb == "add") return AccountsAdd(app, args);
  if (verb == "edit") return AccountsEdit(app, args);
  if (verb == "delete") return AccountsDelete(app, args);
  if (verb == "use") return AccountsUse(app, args);
  std::cerr << "skylift-cli: unknown accounts command \"" << TerminalText(verb) << "\"\n" << kAccountsHelp;
  return kExitUsage;
}

int CmdAlbums(App& app, const std::vector<std::string>& words) {
  Args args;
  if (!Parse(words, {"account"}, {"refresh", "password-stdin"}, args, kAlbumsHelp)) return kExitUsage;
  if (args.Has("help")) {
    std::cout << kAlbumsHelp << kGlobalHelp;
    return kExitOk;
  }
  if (!InitApp(app, args)) return kExitUsage;
  Session s(app);
  if (!SelectAccount(*s.hub, args.Value("account"))) return kExitUsage;
  if (args.Has("refresh")) {
    CliReLogin relogin(args.Has("password-stdin") ? ReadStdinPassword() : "");
    if (!EnsureLoggedIn(*s.hub, relogin)) return kExitLoginOrAborted;
    try {
      s.hub->RefreshAlbums();
    } catch (const std::exception& e) {
      std::cerr << FailureHeadline(CauseOf(e)) << "\n  " << TerminalText(e.what()) << "\n";
      return kExitLoginOrAborted;
    }
  }
  Account cur;
  s.hub->GetCurrentAccount(cur);
  const std::string def = s.hub->Accounts().DefaultAlbumName();
  for (const auto& line : cur.albums) {
    const std::string name(AlbumLineName(line));
    std::cout << (name == def && !def.empty() ? "* " : "  ") << TerminalText(name) << "\n";
  }
  std::cout << "  " << Lang("ALS_DEFAULT") << "\n";
  return s.Save() ? kExitOk : kExitSomeFailed;
}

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
  Session s(app);
  if (!SelectAccount(*s.hub, request.account)) return report;

  // The queue, as the window would fill it.
  FileQueue queue;
  CliQuestions questions(request.onConflict);
  ProgressLine line(StdoutIsTerminal());
  CliAdding adding(line, Interrupted());
  if (request.handoff) {
    HandOffReader reader;
    const auto applied = ProcessOpenFile(reader, *request.handoff);
    if (!applied.loaded)
      std::cerr << "hand-off file " << TerminalText(*request.handoff) << ": nothing to read\n";
    queue.AddFileList(reader.Files(), questions, adding);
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
  queue.AddPaths(queueable, questions, adding);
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
  std::cout << TerminalText(cur.name) << " (" << ServiceName(cur.service) << "): " << queue.Count()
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

int CmdOptions(App& app, const std::vector<std::string>& words) {
  Args args;
  if (!Parse(words, {"size", "jobs"}, {}, args, kOptionsHelp)) return kExitUsage;
  if (args.Has("help")) {
    std::cout << kOptionsHelp << kGlobalHelp;
    return kExitOk;
  }
  // Checked before anything is stored, so that a refused command changes nothing.
  std::optional<int32_t> jobs;
  if (auto j = args.Value("jobs")) {
    jobs = ParseJobs(*j);
    if (*jobs < 0) {
      std::cerr << kJobsError;
      return kExitUsage;
    }
  }
  if (!InitApp(app, args)) return kExitUsage;
  SettingsStore settings;
  SizeChoice size;
  size.Load(settings);
  if (auto s = args.Value("size")) {
    const int32_t n = ParseSizeArgument(*s);
    if (n == -2) {
      std::cerr << "skylift-cli: --size takes original, 1600, 1024, 640 or a number of pixels up to 5000\n";
      return kExitUsage;
    }
    bool item = false;
    for (size_t i = 0; i < SizeChoice::kItemSizes.size(); ++i)
      if (SizeChoice::kItemSizes[i] == n) {
        size.SelectItem(static_cast<int>(i));
        item = true;
      }
    if (!item) size.SetText(std::to_string(n));
    size.CheckDefaultSize(settings);
  }
  if (jobs) settings.SetUploadJobs(*jobs);
  std::cout << Lang("ALS_DEF_FILE_SIZE") << ": " << size.Text() << "\n";
  const int stored = settings.GetUploadJobs();
  std::cout << "jobs: " << stored << (stored == 0 ? " (one per core)" : "") << "\n";
  return kExitOk;
}

int CmdHandOff(App&, const std::vector<std::string>& words) {
  Args args;
  const char* help =
      "usage: skylift-cli handoff FILE\nHands a hand-off file to the running Skylift window.\n";
  if (!Parse(words, {}, {}, args, help)) return kExitUsage;
  if (args.Has("help") || args.positional.size() != 1) {
    std::cout << help;
    return args.Has("help") ? kExitOk : kExitUsage;
  }
  // The running instance has another working folder, and reads nothing but a file that exists
  // under the path as it arrives: check here what it could only ignore while answering "done".
  std::error_code ec;
  const std::string path = std::filesystem::canonical(args.positional[0], ec).string();
  if (ec || !HandOffFileExists(path)) {
    std::cerr << "skylift-cli: no hand-off file " << TerminalText(args.positional[0]) << "\n";
    return kExitSomeFailed;
  }
  if (HandOffPathFromMessage(0, path) != path) {
    std::cerr << "skylift-cli: " << TerminalText(path) << ": the running Skylift takes paths of at most "
              << kHandOffMaxPathChars << " characters; move the file to a shorter path\n";
    return kExitSomeFailed;
  }
  switch (SendHandOff(path)) {
    case HandOffSendResult::Handled:
      return kExitOk;
    case HandOffSendResult::Ignored:
      std::cerr << "skylift-cli: the running Skylift ignored the message\n";
      break;
    case HandOffSendResult::NoInstance:
      std::cerr << "skylift-cli: no Skylift window is running\n";
      break;
    case HandOffSendResult::NoAnswer:
      std::cerr << "skylift-cli: the running Skylift did not answer\n";
      break;
    case HandOffSendResult::Failed:
      std::cerr << "skylift-cli: the hand-off could not be delivered\n";
      break;
  }
  return kExitSomeFailed;
}

int CmdSeal(App& app, const std::vector<std::string>& words) {
  Args args;
  const char* help =
      "usage: skylift-cli seal < SECRET\n"
      "Prints the first line of standard input as a \"cipher:\" value for the configuration file.\n";
  if (!Parse(words, {}, {}, args, help)) return kExitUsage;
  if (args.Has("help")) {
    std::cout << help;
    return kExitOk;
  }
  if (!InitApp(app, args)) return kExitUsage;
  std::string secret;
  if (!ReadSecret("secret: ", secret)) secret = ReadStdinPassword();
  if (secret.empty()) {
    std::cerr << "skylift-cli: no secret given\n";
    return kExitUsage;
  }
  std::cout << SealSecret(secret) << "\n";
  return kExitOk;
}

}  // namespace skylift::cli
