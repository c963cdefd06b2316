// skylift-cli demo: the whole road against a local skylift-sandbox, in a throw-away folder, with
// the same account and upload code the other commands use.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <thread>

#include "App.h"
#include "CommandSupport.h"
#include "Commands.h"
#include "FrontEnd.h"
#include "accounts/AccountList.h"
#include "app/Paths.h"
#include "app/SandboxProcess.h"
#include "net/HttpClient.h"
#include "net/UrlCode.h"
#include "queue/FileQueue.h"
#include "settings/LanguageTables.h"

namespace skylift::cli {
namespace {

const char* kDemoHelp =
    "usage: skylift-cli demo [--keep] [--lang NAME] [--flickr-auth frob|oauth] [--google-api picasa|photos]\n"
    "Starts skylift-sandbox (a local stand-in for the photo services), makes one account for each\n"
    "service in a throw-away folder, uploads the sample pictures to each (at 1024 pixels, to the\n"
    "Immich server as they are), shows the progress and a summary, and prints the sandbox's album\n"
    "pages. Your own accounts and settings\n"
    "are not touched. --keep leaves the sandbox and the folder for you to look at and says how to\n"
    "stop it. --flickr-auth oauth signs in to Flickr with OAuth 1.0a, as today's Flickr wants, and\n"
    "plays the browser's part of it itself; --google-api photos does the same for Google's sign-in\n"
    "of today and the Google Photos Library API, and makes the album first. It never waits at a\n"
    "browser prompt nor starts a browser\n"
    "(--yes and --no-browser are taken and change nothing), and it uses a configuration of its own,\n"
    "so it takes no --config.\n";

namespace fs = std::filesystem;

// The sandbox's default application keys (it accepts these unless told otherwise).
constexpr const char* kFlickrKey = "sandbox-flickr-key";
constexpr const char* kFlickrSecret = "sandbox-flickr-secret";
constexpr const char* kFacebookKey = "sandbox-facebook-key";
constexpr const char* kFacebookSecret = "sandbox-facebook-secret";
// The sandbox's Desktop OAuth client for Google's road of today.
constexpr const char* kGoogleClientId = "sandbox-google-client.apps.googleusercontent.com";
constexpr const char* kGoogleClientSecret = "sandbox-google-secret";
// The Google account the sandbox always has.
constexpr const char* kSandboxEmail = "sandboxuser@gmail.com";
constexpr const char* kSandboxPassword = "sandbox-password";
// The API key the sandbox's Immich server has from the start, with every permission.
constexpr const char* kSandboxImmichKey = "sandbox-immich-key";

// Directories usually carry execute bits too, so access() alone would accept a folder of the right
// name; the S_ISREG test rules that out. stat follows symbolic links, so a link to the program
// counts.
bool IsExecutable(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Beside the program in a build tree (src/cli and src/sandbox), beside it when installed, or on
// PATH. Empty when there is none; `tried` lists where it was looked for.
std::string FindSandbox(std::string& tried) {
  // The two places beside the program come before PATH, so a sandbox from the same build or
  // installation wins over another one that happens to be on PATH.
  const std::string dir = ProgramDir();
  for (const std::string& c : {dir + "/../sandbox/skylift-sandbox", dir + "/skylift-sandbox"}) {
    tried += "  " + c + "\n";
    if (IsExecutable(c)) return c;
  }
  tried += "  skylift-sandbox on PATH\n";
  const char* path = std::getenv("PATH");
  // An unset PATH becomes the empty string, because building a std::string from a null pointer is
  // undefined.
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    // Cuts one element off the front on each turn. With "/usr/bin::/bin" the turns see "/usr/bin",
    // an empty element, then "/bin"; the last one has no colon, so rest becomes empty and the loop
    // ends. An empty element, which a shell reads as the current folder, is passed over here.
    const size_t colon = rest.find(':');
    const std::string d = rest.substr(0, colon);
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    if (!d.empty() && IsExecutable(d + "/skylift-sandbox")) return d + "/skylift-sandbox";
  }
  return {};
}

std::string FindSamples() {
  if (const char* env = std::getenv("SKYLIFT_SAMPLES_DIR"); env && *env) return env;
  std::string installed = ProgramDir() + "/../share/skylift/samples";
  if (IsDir(installed)) return installed;
  return SKYLIFT_SOURCE_SAMPLES_DIR;
}

// The sample pictures in name order (the queue passes over what is no picture).
std::vector<std::string> SampleFiles(const std::string& dir) {
  // A folder that cannot be opened gives an empty list, the same as one without pictures. Hidden
  // names, and with them "." and "..", are passed over.
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.empty() || name[0] == '.') continue;
      const std::string ext = ExtractFileExt(name);
      for (const char* want : {".jpg", ".jpeg", ".png", ".tif", ".tiff"})
        if (ext == want) files.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  // readdir promises no order, so the sort is what makes uploads run in the same order each time.
  std::sort(files.begin(), files.end());
  return files;
}

// A word as a shell would need it.
std::string ShellWord(const std::string& w) {
  if (!w.empty() &&
      w.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./=:@%+,") ==
          std::string::npos)
    return w;
  std::string r = "'";
  for (char c : w) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

// `tail` is written as it stands (a glob the shell should expand).
void ShowCommand(const std::vector<std::string>& words, const std::string& tail = {}) {
  std::cout << "$ skylift-cli";
  for (const auto& w : words) std::cout << " " << ShellWord(w);
  if (!tail.empty()) std::cout << " " << tail;
  // Flushed so that the command appears before the output of the work it describes, also when
  // standard output is a pipe.
  std::cout << "\n" << std::flush;
}

// What an interrupt must clean up: read by the interrupt watcher's thread.
SandboxProcess* gSandbox = nullptr;
// The folder to remove; CmdDemo sets it as soon as mkdtemp has made the folder. Empty means there
// is nothing to remove.
std::string gScratch;
std::atomic<bool> gKeep{false};

void CleanUpOnInterrupt() {
  if (gKeep.load()) return;
  if (gSandbox) {
    if (gSandbox->running()) kill(gSandbox->pid(), SIGTERM);
    gSandbox->Stop();
  }
  std::error_code ec;
  if (!gScratch.empty()) fs::remove_all(gScratch, ec);
}

// A throw-away certificate for 127.0.0.1, its own issuer, so that the sandbox's Google accounts
// host can speak TLS and the demo's configuration can trust exactly it (nothing is added to any
// trust store). False with a reason.
bool MakeLocalCertificate(const std::string& certFile, const std::string& keyFile, std::string& error) {
  error = "cannot make a certificate for the Google side";
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  bool ok = key && cert;
  if (ok) {
    X509_set_version(cert, 2);
    unsigned char serial[16];
    ok = RAND_bytes(serial, sizeof serial) == 1;
    serial[0] &= 0x7F;
    BIGNUM* bn = ok ? BN_bin2bn(serial, sizeof serial, nullptr) : nullptr;
    ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
  }
  if (ok) {
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 86400);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("skylift demo sandbox"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                              std::pair{NID_key_usage, "critical,digitalSignature,keyCertSign"},
                              std::pair{NID_subject_alt_name, "IP:127.0.0.1"}}) {
      X509V3_CTX ctx;
      X509V3_set_ctx_nodb(&ctx);
      X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      ok = ok && ext && X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    ok = ok && X509_sign(cert, key, EVP_sha256()) > 0;
  }
  if (ok) {
    FILE* c = std::fopen(certFile.c_str(), "w");
    ok = c && PEM_write_X509(c, cert);
    if (c) ok = std::fclose(c) == 0 && ok;
    const int fd = open(keyFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FILE* k = fd >= 0 ? fdopen(fd, "w") : nullptr;
    ok = ok && k && PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
    if (k) ok = std::fclose(k) == 0 && ok;
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  if (ok) error.clear();
  return ok;
}

// Replaces the file, with owner-only access when it is created. A short write counts as failure,
// and the descriptor is closed in either case because close() stands first in the last expression.
bool WriteFile(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && ok;
}

// What became of one service, filled in by the loop in CmdDemo and read by its summary. A
// non-empty skipped is looked at first, then tried, then accountMade; report means something only
// when the account was made.
struct ServiceResult {
  ServiceResult(std::string n, std::string f) : name(std::move(n)), folder(std::move(f)) {}
  std::string name;
  std::string folder;  // the sandbox's name for the service in its data folder and pages
  bool tried = false;
  bool accountMade = false;
  UploadReport report;
  std::string skipped;  // why the service was not tried
};

// The album pages of one service: each album folder of the sandbox's data that holds files.
std::vector<std::string> AlbumPages(const std::string& dataDir, const std::string& pagesUrl,
                                    const std::string& service) {
  std::vector<std::string> pages;
  std::error_code ec;
  const fs::path root = fs::path(dataDir) / service;
  if (!fs::is_directory(root, ec)) return pages;
  for (const auto& user : fs::directory_iterator(root, ec)) {
    if (!user.is_directory(ec)) continue;
    for (const auto& album : fs::directory_iterator(user.path(), ec)) {
      if (!album.is_directory(ec)) continue;
      bool hasFiles = false;
      for (const auto& f : fs::directory_iterator(album.path(), ec))
        if (f.is_regular_file(ec)) hasFiles = true;
      if (hasFiles)
        pages.push_back(pagesUrl + PercentEncodeUnreserved(service) + "/" +
                        PercentEncodeUnreserved(user.path().filename().string()) + "/" +
                        PercentEncodeUnreserved(album.path().filename().string()) + "/");
    }
  }
  std::sort(pages.begin(), pages.end());
  return pages;
}

}  // namespace

int CmdDemo(const std::vector<std::string>& words) {
  Args args;
  std::string error;
  // --yes and --no-browser, which every command takes, change nothing here: the demo never
  // waits at a browser prompt and never starts a browser.
  if (!ParseArgs(words, {"lang", "flickr-auth", "google-api"}, {"keep", "help", "yes", "no-browser"}, args,
                 error) ||
      !args.positional.empty()) {
    std::cerr << "skylift-cli: " << (error.empty() ? "demo takes no paths" : error) << "\n" << kDemoHelp;
    return kExitUsage;
  }
  if (args.Has("help")) {
    std::cout << kDemoHelp;
    return kExitOk;
  }
  const bool keep = args.Has("keep");
  const std::string flickrAuth = args.Value("flickr-auth").value_or("frob");
  if (flickrAuth != "frob" && flickrAuth != "oauth") {
    std::cerr << "skylift-cli: --flickr-auth takes frob or oauth\n" << kDemoHelp;
    return kExitUsage;
  }
  const std::string googleApi = args.Value("google-api").value_or("picasa");
  if (googleApi != "picasa" && googleApi != "photos") {
    std::cerr << "skylift-cli: --google-api takes picasa or photos\n" << kDemoHelp;
    return kExitUsage;
  }
  const bool photos = googleApi == "photos";
  gKeep.store(keep);

  std::string tried;
  const std::string sandboxProgram = FindSandbox(tried);
  if (sandboxProgram.empty()) {
    std::cerr << "skylift-cli demo: skylift-sandbox was not found. Looked for:\n"
              << tried << "Build it with: cmake --build BUILD_FOLDER --target skylift-sandbox\n";
    return kExitSomeFailed;
  }
  const std::string samplesDir = FindSamples();
  const std::vector<std::string> samples = SampleFiles(samplesDir);
  if (samples.empty()) {
    std::cerr << "skylift-cli demo: no sample pictures in " << samplesDir << "\n";
    return kExitSomeFailed;
  }

  // A throw-away home for everything the demo writes: configuration, pass phrase, settings,
  // account file and the sandbox's uploads. The user's own folders are never read or written.
  std::string scratch = TempDir() + "/skylift-demo-XXXXXX";
  if (!mkdtemp(scratch.data())) {
    std::cerr << "skylift-cli demo: cannot make a folder under " << TempDir() << ": " << std::strerror(errno)
              << "\n";
    return kExitSomeFailed;
  }
  gScratch = scratch;
  const std::string configHome = scratch + "/config", dataHome = scratch + "/data";
  const std::string sandboxData = scratch + "/sandbox", configFile = configHome + "/skylift.conf";
  MakeDirs(configHome);
  MakeDirs(dataHome);
  setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
  setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
  setenv("SKYLIFT_CONFIG", configFile.c_str(), 1);

  SandboxProcess sandbox;
  std::vector<std::string> sandboxArgs{"--approve-all", "--data", sandboxData};
  // Google's accounts host speaks TLS only: a certificate of our own, trusted by this demo alone.
  const std::string certFile = scratch + "/sandbox-cert.pem", keyFile = scratch + "/sandbox-key.pem";
  std::string noPicasa;
  if (MakeLocalCertificate(certFile, keyFile, noPicasa))
    sandboxArgs.insert(sandboxArgs.end(), {"--tls-cert", certFile, "--tls-key", keyFile});
  // Without --keep it ends with us however we end; Ctrl-C in the terminal reaches only us, and
  // we stop it. With --keep it runs on in a session of its own.
  SandboxLaunch launch;
  launch.args = sandboxArgs;
  launch.logFile = scratch + "/sandbox.log";
  launch.life = keep ? SandboxLaunch::Life::Detached : SandboxLaunch::Life::Tied;
  launch.ownProcessGroup = true;
  if (!sandbox.Start(sandboxProgram, launch, error)) {
    std::cerr << "skylift-cli demo: " << error << "\n";
    std::ifstream log(scratch + "/sandbox.log");
    std::cerr << log.rdbuf();
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return kExitSomeFailed;
  }
  gSandbox = &sandbox;
  SetInterruptExitHook(&CleanUpOnInterrupt);
  std::map<std::string, std::string> s = sandbox.members();

  const std::string config =
      "; Made by skylift-cli demo for the local sandbox.\n"
      "[flickr]\nauth = " +
      flickrAuth + "\nhost = " + s["flickr"] + "\nupload_host = " + s["flickr_upload"] +
      (flickrAuth == "oauth" ? "\nrequest_token_host = " + s["flickr"] + "\nauthorize_host = " + s["flickr"] +
                                   "\naccess_token_host = " + s["flickr"]
                             : std::string()) +
      "\napi_key = " + kFlickrKey + "\nsecret = " + kFlickrSecret +
      "\n\n[facebook]\napi_host = " + s["facebook_api"] + "\nlogin_host = " + s["facebook_login"] +
      "\napi_key = " + kFacebookKey + "\nsecret = " + kFacebookSecret + "\n" +
      (photos ? "\n[google]\napi = photos\nauth_host = " + s["google_oauth"] +
                    "\ntoken_host = " + s["google_oauth"] + "\nlibrary_host = " + s["photos_library"] +
                    "\nclient_id = " + kGoogleClientId + "\nclient_secret = " + kGoogleClientSecret + "\n"
       : s["google_accounts"].empty()
           ? std::string()
           : "\n[google]\naccounts_host = " + s["google_accounts"] + "\npicasa_host = " + s["picasa"] +
                 "\n\n[network]\nca_bundle = " + certFile + "\n");
  if (!WriteFile(configFile, config)) {
    std::cerr << "skylift-cli demo: cannot write " << configFile << "\n";
    CleanUpOnInterrupt();
    return kExitSomeFailed;
  }

  std::cout << "Skylift demo: every service below is skylift-sandbox on this machine; your own accounts\n"
               "and settings are not touched.\n"
            << "  sandbox  " << s["pages"] << "  (pid " << sandbox.pid() << ")\n"
            << "  scratch  " << scratch << "  (configuration, accounts, uploaded files)\n"
            << "  samples  " << samplesDir << "  (" << samples.size() << " pictures)\n\n"
            << std::flush;

  // The global options every command below is given, as a user would type them.
  App app;
  Args global;
  global.flags = {"yes", "no-browser"};
  if (auto l = args.Value("lang")) global.values["lang"] = *l;
  if (!app.Init(global, error)) {
    std::cerr << "skylift-cli: " << error << "\n";
    CleanUpOnInterrupt();
    return kExitUsage;
  }
  std::vector<std::string> globalWords{"--yes", "--no-browser"};
  if (auto l = args.Value("lang")) globalWords.insert(globalWords.end(), {"--lang", *l});

  std::vector<ServiceResult> results{
      {"Flickr", "flickr"},
      {"Facebook", "facebook"},
      photos ? ServiceResult{"Google Photos", "photos"} : ServiceResult{"Picasa", "picasa"},
      {"Immich", "immich"}};
  if (!photos && s["google_accounts"].empty())
    results[2].skipped = noPicasa.empty() ? "the sandbox did not start Google's accounts host" : noPicasa;

  if (s["immich"].empty()) results[3].skipped = "the sandbox did not start its Immich server";
  const ServiceKind kinds[] = {ServiceKind::Flickr, ServiceKind::Facebook, ServiceKind::Picasa,
                               ServiceKind::Immich};
  for (size_t k = 0; k < results.size() && !Interrupted().load(); ++k) {
    ServiceResult& r = results[k];
    if (!r.skipped.empty()) continue;
    r.tried = true;
    const std::string accountName = r.name + " demo";
    std::cout << "== " << r.name << " ==\n";

    std::vector<std::string> cmd{
        "accounts",  "add",
        "--service", photos && kinds[k] == ServiceKind::Picasa ? std::string(kGooglePhotosService) : r.folder,
        "--name",    accountName};
    NewAccount account;
    account.service = kinds[k];
    account.name = accountName;
    if (kinds[k] == ServiceKind::Picasa && !photos) {
      // The sandbox's standing Google account; the password is given as a user would pipe it.
      account.email = kSandboxEmail;
      account.password = kSandboxPassword;
      cmd.insert(cmd.end(), {"--email", account.email, "--password-stdin"});
    }
    if (kinds[k] == ServiceKind::Immich) {
      // Your own server would have its albums already: the sandbox's gets "Holidays" like the
      // other services' users have it. The key is given as a user would pipe it.
      try {
        HttpClient control;
        control.PostForm(s["control"], "service=immich&album=Holidays");
      } catch (const std::exception& e) {
        std::cout << "(the sandbox's Immich server did not make the album: " << e.what() << ")\n";
      }
      account.server = s["immich"];
      account.apiKey = kSandboxImmichKey;
      cmd.insert(cmd.end(), {"--server", account.server, "--key-stdin"});
    }
    cmd.insert(cmd.end(), globalWords.begin(), globalWords.end());
    ShowCommand(cmd, kinds[k] == ServiceKind::Picasa && !photos ? "< password-file"
                     : kinds[k] == ServiceKind::Immich          ? "< key-file"
                                                                : "");
    // OAuth sends the browser back to this process: the demo plays the browser itself.
    app.fetchBrowserAddresses = (kinds[k] == ServiceKind::Flickr && flickrAuth == "oauth") ||
                                (kinds[k] == ServiceKind::Picasa && photos);
    const int added = AddAccount(app, account);
    app.fetchBrowserAddresses = false;
    if (added != kExitOk) {
      std::cout << "\n";
      continue;
    }
    r.accountMade = true;
    if (kinds[k] == ServiceKind::Picasa && photos) {
      // Google Photos lists only the albums this app made: the demo makes its album first.
      cmd = {"albums", "--account", accountName, "--create", "Holidays"};
      cmd.insert(cmd.end(), globalWords.begin(), globalWords.end());
      ShowCommand(cmd);
      AlbumsRequest albums;
      albums.account = accountName;
      albums.create = "Holidays";
      if (ShowAlbums(app, albums) != kExitOk) {
        std::cout << "\n";
        continue;
      }
    }

    UploadRequest request;
    request.account = accountName;
    request.album = "Holidays";  // every sandbox user starts with it
    request.onConflict = "both";
    request.paths = samples;
    cmd = {"upload", "--account", accountName, "--album", *request.album};
    // Your own server takes the originals (an Immich account's size unless you choose another).
    if (kinds[k] != ServiceKind::Immich) {
      request.sizeChoice = 1024;
      cmd.insert(cmd.end(), {"--size", "1024"});
    }
    cmd.insert(cmd.end(), {"--on-conflict", "both"});
    cmd.insert(cmd.end(), globalWords.begin(), globalWords.end());
    ShowCommand(cmd, ShellWord(samplesDir) + "/*");
    r.report = UploadFiles(app, request);
    std::cout << "\n" << std::flush;
  }

  // Summary and album pages.
  std::cout << "== Summary ==\n";
  // Wide enough for "Google Photos".
  const size_t kNameColumn = photos ? 15 : 10;
  int exitCode = kExitOk;
  for (const ServiceResult& r : results) {
    std::string line = r.name + std::string(kNameColumn - std::min(kNameColumn - 1, r.name.size()), ' ');
    if (!r.skipped.empty()) {
      std::cout << line << "skipped: " << r.skipped << "\n";
      continue;
    }
    if (!r.tried) {
      std::cout << line << "not tried (interrupted)\n";
      exitCode = kExitLoginOrAborted;
      continue;
    }
    if (!r.accountMade) {
      std::cout << line << "no account: the log-in failed\n";
      exitCode = kExitLoginOrAborted;
      continue;
    }
    const UploadResult& res = r.report.result;
    if (res.uploaded < 0) {
      std::cout << line << "the upload did not start\n";
    } else {
      std::cout << line << res.uploaded << " uploaded, " << res.failed << " failed, to "
                << (r.report.albumName.empty() ? Lang("ALS_DEFAULT") : "\"" + r.report.albumName + "\"")
                << "\n";
    }
    const std::string indent(kNameColumn, ' ');
    for (const auto& page : AlbumPages(s["data"].empty() ? sandboxData : s["data"], s["pages"], r.folder))
      std::cout << indent << page << "\n";
    // Picasa's link signs the browser in once; Google Photos' is the album page above.
    if (!r.report.albumLink.empty() && r.folder == "picasa")
      std::cout << indent << "signed in, the last photo (one use): " << r.report.albumLink << "\n";
    if (r.report.exitCode > exitCode) exitCode = r.report.exitCode;
  }
  std::cout << "All albums: " << s["pages"] << "\n\n";

  SetInterruptExitHook(nullptr);
  gSandbox = nullptr;
  if (keep) {
    std::cout << "The sandbox keeps running (pid " << sandbox.pid() << ") and the scratch folder stays.\n"
              << "Try more commands against it:\n"
              << "  export XDG_CONFIG_HOME=" << ShellWord(configHome)
              << " XDG_DATA_HOME=" << ShellWord(dataHome) << " SKYLIFT_CONFIG=" << ShellWord(configFile)
              << "\n"
              << "  skylift-cli accounts list\n"
              << "Stop it and clean up with:\n"
              << "  kill " << sandbox.pid() << " && rm -rf " << ShellWord(scratch) << "\n";
    sandbox.Release();  // it runs on after us
    return exitCode;
  }
  std::cout << "Stopping the sandbox and removing " << scratch << " (--keep leaves both).\n";
  sandbox.Stop();
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return exitCode;
}

}  // namespace skylift::cli
