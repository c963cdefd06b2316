// The whole road through skylift-cli against the sandbox, once per service: an account made
// through the browser road (Flickr, Facebook) or with a password (Picasa), albums, uploads into an album and
// into the default album, failures inside a run, Ctrl-C, and what survives a restart. Each run is a separate
// skylift-cli process with its own XDG folders and TMPDIR; the checks look at exit codes, output, the account
// file and the files the sandbox stored.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "CliProcess.h"
#include "Sandbox.h"
#include "TempDir.h"
#include "TestCa.h"
#include "imaging/PixImage.h"

namespace skylift {
namespace {

namespace fs = std::filesystem;
using test::CliHome;
using test::CliResult;
using test::Describe;
using test::Sample;
using test::Sandbox;

struct ServiceCase {
  std::string service;          // --service and the sandbox's service= control field
  std::string shown;            // the service's name as the program shows it
  std::string user;             // the user name accounts add reports
  std::string uploadOp;         // the sandbox's name for an upload call
  std::string checkOp;          // the call that checks a stored session
  std::string loginOp;          // the first call of a log-in
  std::string albumsOp;         // the call that lists the albums
  std::string defaultAlbumDir;  // where an upload without album lands ("" : a new album folder)
  int albums;                   // albums a new account lists
  bool password;                // logs in with a password (Picasa), else through the browser
};

const ServiceCase kFlickr{"flickr",
                          "Flickr",
                          "sandboxuser",
                          "upload",
                          "flickr.auth.checkToken",
                          "flickr.auth.getFrob",
                          "flickr.photosets.getList",
                          "default",
                          2,
                          false};
const ServiceCase kFacebook{"facebook",
                            "FaceBook",
                            "Sandbox User",
                            "Photos.upload",
                            "auth.promoteSession",
                            "auth.createToken",
                            "Photos.getAlbums",
                            "",
                            2,
                            false};
const ServiceCase kPicasa{
    "picasa", "Picasa", "sandboxuser@gmail.com", "upload", "ClientLogin", "ClientLogin", "feed", "default",
    2,        true};

const char* kEmail = "sandboxuser@gmail.com";
const char* kPassword = "sandbox-password";

// The sandbox as every test here starts it: browser log-ins approved, Google's accounts host on
// TLS with a certificate from a throw-away CA, uploads kept in `data`.
struct SandboxWithTls {
  explicit SandboxWithTls(const std::string& data)
      : ca(certs.path()),
        cert(ca.Issue("sandbox", {"127.0.0.1"})),
        sb({"--approve-all", "--data", data, "--tls-cert", cert.certFile, "--tls-key", cert.keyFile}) {}
  test::TempDir certs;
  test::TestCa ca;
  test::IssuedCert cert;
  Sandbox sb;
};

// The words that add an account, and what goes to standard input with them.
std::pair<std::vector<std::string>, std::string> AddWords(const ServiceCase& c, const std::string& name) {
  if (c.password)
    return {
        {"accounts", "add", "--service", c.service, "--name", name, "--email", kEmail, "--password-stdin"},
        std::string(kPassword) + "\n"};
  return {{"accounts", "add", "--service", c.service, "--name", name, "--yes"}, ""};
}

void PrintTo(const ServiceCase& c, std::ostream* os) { *os << c.service; }

class CliRoad : public ::testing::TestWithParam<ServiceCase> {
 protected:
  CliRoad() : tls(sandboxData.path()), sb(tls.sb), home(sb, tls.ca.certFile()) {
    fs::copy_file(Sample("meadow-1200x800.jpg"), pictures.file("meadow.jpg"));
    fs::copy_file(Sample("dusk-480x320.png"), pictures.file("dusk.png"));
    fs::copy_file(Sample("tower-800x1200.jpg"), pictures.file("tower.jpg"));
    fs::copy_file(Sample("tide-480x320.tif"), pictures.file("tide.tif"));
    // Looks like a JPEG to the file test, but no decoder can make a picture of it.
    pictures.write("broken.jpg", std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11) + std::string(200, 'x'));
    // Cut short: the decoder warns about what it cannot read, then gives up.
    const std::string meadow = test::TempDir::read(pictures.file("meadow.jpg"));
    pictures.write("cut.jpg", meadow.substr(0, meadow.size() * 2 / 3));
  }

  const ServiceCase& svc() const { return GetParam(); }
  std::string pic(const std::string& name) const { return pictures.file(name); }

  void Control(test::Fields fields) {
    fields.emplace_back("service", svc().service);
    sb.Control(fields);
  }

  CliResult Run(const std::vector<std::string>& words, const std::string& input = {}) const {
    return home.Run(words, input);
  }

  void AddAccount(const std::string& name) {
    const auto [words, input] = AddWords(svc(), name);
    const CliResult r = Run(words, input);
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    ASSERT_NE(r.out.find(name + " (" + svc().shown + "): " + svc().user + ", " +
                         std::to_string(svc().albums) + " albums"),
              std::string::npos)
        << Describe(r);
  }

  // Files the sandbox stored for the user: album folder -> number of files.
  std::map<std::string, int> StoredAlbums() const {
    std::map<std::string, int> albums;
    for (const auto& f : test::FilesBelow(sandboxData.path() + "/" + svc().service)) {
      const fs::path p(f);  // <user>/<album>/<file>
      auto it = p.begin();
      if (std::distance(p.begin(), p.end()) != 3) continue;
      ++it;
      ++albums[it->string()];
    }
    return albums;
  }

  std::vector<std::string> StoredFiles() const {
    std::vector<std::string> files;
    for (const auto& f : test::FilesBelow(sandboxData.path() + "/" + svc().service))
      files.push_back(sandboxData.path() + "/" + svc().service + "/" + f);
    return files;
  }

  test::TempDir sandboxData;
  test::TempDir pictures;
  SandboxWithTls tls;
  Sandbox& sb;
  CliHome home;
};

TEST_P(CliRoad, AddsAnAccountListsAlbumsAndUploadsToAnAlbumAndToTheDefault) {
  AddAccount("Mine");

  for (const auto& words : std::vector<std::vector<std::string>>{
           {"albums", "--account", "Mine"}, {"albums", "--account", "Mine", "--refresh"}}) {
    const CliResult r = Run(words);
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.out.find("Holidays\n"), std::string::npos) << Describe(r);
    EXPECT_NE(r.out.find("Default album\n"), std::string::npos) << Describe(r);
  }

  CliResult r = Run({"upload", "--account", "Mine", "--album", "Holidays", "--size", "640", pic("meadow.jpg"),
                     pic("dusk.png")});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("To album: Holidays\n"), std::string::npos) << Describe(r);
  EXPECT_NE(r.out.find("meadow.jpg uploaded\n"), std::string::npos) << Describe(r);
  EXPECT_NE(r.out.find("Upload finished: 2 uploaded, 0 failed"), std::string::npos) << Describe(r);
  const auto afterAlbum = StoredAlbums();
  ASSERT_EQ(afterAlbum.size(), 1u);
  const std::string holidays = afterAlbum.begin()->first;
  EXPECT_EQ(afterAlbum.begin()->second, 2);
  // The sandbox's own pages name that folder's album.
  const test::HttpReply index = test::HttpRequest("GET", sb.pagesUrl());
  EXPECT_NE(index.body.find("/" + holidays + "/\">Holidays</a>"), std::string::npos) << index.body;

  // An empty album name is no album: the service's default one.
  r = Run({"upload", "--account", "Mine", "--album", "", "--size", "640", pic("tower.jpg")});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("To album: Default album\n"), std::string::npos) << Describe(r);
  const auto afterDefault = StoredAlbums();
  ASSERT_EQ(afterDefault.size(), 2u) << "the default album is another album";
  EXPECT_EQ(afterDefault.at(holidays), 2);
  for (const auto& [album, count] : afterDefault) {
    if (album == holidays) continue;
    EXPECT_EQ(count, 1);
    if (!svc().defaultAlbumDir.empty()) {
      EXPECT_EQ(album, svc().defaultAlbumDir);
    }
  }

  // What arrived are JPEGs reduced to 640 pixels on their long side (the small PNG keeps its
  // 480), the portrait one still upright.
  std::multiset<int> longSides;
  int portrait = 0;
  for (const auto& f : StoredFiles()) {
    PixImage dib;
    ASSERT_TRUE(dib.LoadFromFile(f)) << f;
    longSides.insert(std::max(dib.Width(), dib.Height()));
    if (dib.Height() > dib.Width()) ++portrait;
  }
  EXPECT_EQ(longSides, (std::multiset<int>{480, 640, 640}));
  EXPECT_EQ(portrait, 1);
  EXPECT_TRUE(home.TmpLeftovers().empty());
}

TEST_P(CliRoad, AFailedConversionAndAFailedUploadDoNotStopTheRun) {
  AddAccount("Mine");
  const std::string accounts = home.ReadAccountFile();
  // The service refuses the next upload with its own code and text.
  Control({{"fail", svc().uploadOp},
           {"mode", "error"},
           {"code", svc().password ? "403" : "5"},  // Picasa answers with an HTTP status
           {"msg", "Sandbox refuses this one"}});

  const CliResult r = Run({"upload", "--account", "Mine", "--album", "Holidays", "--size", "640",
                           pic("meadow.jpg"), pic("broken.jpg"), pic("cut.jpg"), pic("tower.jpg")});
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  EXPECT_NE(r.out.find("Upload failed: meadow.jpg\n"), std::string::npos) << Describe(r);
  EXPECT_NE(r.out.find("Conversion failed: broken.jpg\n"), std::string::npos) << Describe(r);
  EXPECT_NE(r.out.find("Conversion failed: cut.jpg\n"), std::string::npos) << Describe(r);
  EXPECT_NE(r.out.find("tower.jpg uploaded\n"), std::string::npos) << Describe(r);
  EXPECT_NE(r.out.find("Upload finished: 1 uploaded, 3 failed"), std::string::npos) << Describe(r);
  // Each conversion failure says why in the error log; the decoder's own warnings are the
  // program's warning lines, not GLib's raw ones.
  EXPECT_NE(r.err.find("Conversion failed: broken.jpg: "), std::string::npos) << Describe(r);
  EXPECT_NE(r.err.find("Conversion failed: cut.jpg: "), std::string::npos) << Describe(r);
  EXPECT_NE(r.err.find("\nwarning: "), std::string::npos) << Describe(r);
  EXPECT_EQ(r.err.find("VIPS-WARNING"), std::string::npos) << Describe(r);
  // The error log printed at the end carries the service's own words (Picasa's are its status).
  EXPECT_NE(r.err.find(svc().password ? "(Picasa, 403 , Forbidden)" : "Sandbox refuses this one"),
            std::string::npos)
      << Describe(r);
  EXPECT_EQ(StoredFiles().size(), 1u);
  EXPECT_TRUE(home.TmpLeftovers().empty()) << testing::PrintToString(home.TmpLeftovers());
  EXPECT_EQ(home.ReadAccountFile(), accounts);
}

// Ctrl-C during the first of three files: the file under way ends (here it fails, since the
// service never answers it), no further file is sent, nothing is left in TMPDIR, exit code 3.
// Once: the run waits for the file under way, which ends when the sandbox goes away. Twice:
// the transfer is cancelled at once.
struct InterruptCase {
  const char* name;
  bool secondInterrupt;
};

TEST_P(CliRoad, InterruptFinishesTheFileUnderWayAndSendsNoOther) {
  for (const InterruptCase c : {InterruptCase{"once", false}, InterruptCase{"twice", true}}) {
    SCOPED_TRACE(c.name);
    test::TempDir data;
    SandboxWithTls t(data.path());
    Sandbox& sandbox = t.sb;
    CliHome h(sandbox, t.ca.certFile());
    const auto [addWords, addInput] = AddWords(svc(), "Mine");
    ASSERT_EQ(h.Run(addWords, addInput).exitCode, 0);
    const std::string accounts = h.ReadAccountFile();
    // Every upload hangs: one that went on after the interrupt would never come back, and the
    // guard would fail the test.
    sandbox.Control(
        {{"fail", svc().uploadOp}, {"mode", "hang"}, {"count", "-1"}, {"service", svc().service}});

    auto cli = h.Start({"upload", "--account", "Mine", "--album", "Holidays", "--size", "640",
                        pic("meadow.jpg"), pic("tower.jpg"), pic("dusk.png")});
    // The file loop starts after the album is chosen and the files are looked up in the record;
    // the interrupt comes once the first file is on its way.
    ASSERT_TRUE(cli->WaitForOut("To album: Holidays\n")) << cli->out() << cli->err();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sandbox.Log().find(svc().service + " upload injected hang") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cli->Signal(SIGINT);
    ASSERT_TRUE(cli->WaitForErr("Ctrl-C again")) << cli->err();
    if (c.secondInterrupt)
      cli->Signal(SIGINT);
    else
      EXPECT_EQ(sandbox.Stop(), 0);  // a hanging call lets go when the sandbox stops
    const CliResult r = cli->Finish();
    EXPECT_EQ(r.exitCode, 3) << Describe(r);
    EXPECT_NE(r.out.find("Upload failed: meadow.jpg\n"), std::string::npos) << Describe(r);
    EXPECT_NE(r.out.find("Upload aborted: 0 uploaded, 0 already uploaded, 1 failed, 2 not sent"),
              std::string::npos)
        << Describe(r);
    EXPECT_EQ(r.out.find("tower.jpg"), std::string::npos) << Describe(r);
    EXPECT_TRUE(test::FilesBelow(data.path() + "/" + svc().service).empty());
    EXPECT_TRUE(h.TmpLeftovers().empty()) << testing::PrintToString(h.TmpLeftovers());
    EXPECT_EQ(h.ReadAccountFile(), accounts);
  }
}

TEST_P(CliRoad, AccountsAndSettingsSurviveARestart) {
  AddAccount("First");
  AddAccount("Second");

  // Every command below is a new process that reads what the ones before wrote.
  CliResult r = Run({"accounts", "list"});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("  First (" + svc().shown + ")"), std::string::npos) << Describe(r);
  EXPECT_NE(r.out.find("* Second (" + svc().shown + ")"), std::string::npos) << Describe(r);

  ASSERT_EQ(Run({"accounts", "use", "First"}).exitCode, 0);
  // A typed size, not one of the four items: it is kept as typed.
  r = Run({"options", "--size", "700"});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  r = Run({"options"});
  EXPECT_NE(r.out.find(": 700\n"), std::string::npos) << Describe(r);
  r = Run({"accounts", "list"});
  EXPECT_NE(r.out.find("* First (" + svc().shown + ")"), std::string::npos) << Describe(r);

  // No --account, no --size: the account used last and the stored size.
  r = Run({"upload", pic("meadow.jpg")});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("First (" + svc().shown + "): 1 files\n"), std::string::npos) << Describe(r);
  ASSERT_EQ(StoredFiles().size(), 1u);
  PixImage dib;
  ASSERT_TRUE(dib.LoadFromFile(StoredFiles()[0]));
  EXPECT_EQ(std::max(dib.Width(), dib.Height()), 700);

  // The session stored by the first process is still good: no new log-in was needed.
  if (!svc().password) {
    EXPECT_EQ(r.err.find("Open this address"), std::string::npos) << Describe(r);
  }
}

// Roads that fail before anything is sent: a clear message, the right exit code, and the
// account file exactly as it was.
TEST_P(CliRoad, FailedCommandsLeaveTheAccountFileAlone) {
  AddAccount("Mine");
  // The file's current-account index is not read back (the account used last comes from the
  // settings), and a command that picks no account writes it as none: take the baseline then.
  ASSERT_EQ(Run({"accounts", "list"}).exitCode, 0);
  const std::string accounts = home.ReadAccountFile();
  ASSERT_FALSE(accounts.empty());

  struct Case {
    const char* name;
    test::Fields control;                                      // sent (with service=) before the command
    std::pair<std::vector<std::string>, std::string> command;  // words, standard input
    int exitCode;
    std::string says;  // on stderr
  };
  // The service refuses the log-in with its own words.
  const test::Fields refuse =
      svc().password
          ? test::Fields{{"fail", "ClientLogin"}, {"code", "AccountDisabled"}}
          : test::Fields{{"fail", svc().loginOp}, {"code", "2"}, {"msg", "Sandbox is closed today"}};
  const std::string refused =
      svc().password ? "The user account has been disabled" : "Sandbox is closed today";
  const std::vector<Case> cases{
      {"name in use", {}, AddWords(svc(), "Mine"), 2, "already exists"},
      {"log-in refused by the service", refuse, AddWords(svc(), "Other"), 3, refused},
      {"no such account",
       {},
       {{"upload", "--account", "Nobody", pic("meadow.jpg")}, ""},
       2,
       "no account named"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.control.empty()) Control(c.control);
    const CliResult r = Run(c.command.first, c.command.second);
    EXPECT_EQ(r.exitCode, c.exitCode) << Describe(r);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << Describe(r);
    EXPECT_EQ(home.ReadAccountFile(), accounts);
    EXPECT_TRUE(home.TmpLeftovers().empty());
    EXPECT_TRUE(StoredFiles().empty());
    if (!c.control.empty()) Control({{"fail", c.control[0].second}, {"count", "0"}});
  }
}

// The stored session is no longer good and the browser log-in that follows is not approved:
// the run stops before its file loop and the account keeps its name, user and albums.
TEST_P(CliRoad, ARefusedLogInAgainLeavesTheAccountAlone) {
  if (svc().password) GTEST_SKIP() << "no browser step; see APasswordChangeNeedsTheNewPassword";
  AddAccount("Mine");
  const std::string accounts = home.ReadAccountFile();
  Control({{"approve_all", "0"}});
  Control({{"fail", svc().checkOp}, {"code", "98"}, {"msg", "Invalid auth token"}, {"count", "-1"}});
  const CliResult r = Run({"upload", "--account", "Mine", "--yes", "--no-browser", pic("meadow.jpg")});
  EXPECT_EQ(r.exitCode, 3) << Describe(r);
  EXPECT_NE(r.out.find("Authorization failed"), std::string::npos) << Describe(r);
  EXPECT_EQ(r.out.find("Upload finished"), std::string::npos) << Describe(r);
  EXPECT_EQ(home.ReadAccountFile(), accounts);
  EXPECT_TRUE(StoredFiles().empty());
  EXPECT_TRUE(home.TmpLeftovers().empty());
}

// A wrong Google password at the first sign-in is said to be one, not blamed on the connection.
TEST_P(CliRoad, AWrongPasswordIsSaidToBeOne) {
  if (!svc().password) GTEST_SKIP() << "logs in through the browser";
  const CliResult r = Run({"accounts", "add", "--service", svc().service, "--name", "Mine", "--email", kEmail,
                           "--password-stdin"},
                          "not the password\n");
  EXPECT_EQ(r.exitCode, 3) << Describe(r);
  EXPECT_NE(r.err.find("The service did not accept the e-mail address or the password."), std::string::npos)
      << Describe(r);
  EXPECT_EQ(r.err.find("Could not connect"), std::string::npos) << Describe(r);
  EXPECT_EQ(Run({"accounts", "list"}).out.find("Mine"), std::string::npos);
}

// The Google password changed since the account was stored: the run asks for it (here on
// standard input); a wrong one stops the run with the account as it was, the right one is kept
// for the next runs.
TEST_P(CliRoad, APasswordChangeNeedsTheNewPassword) {
  if (!svc().password) GTEST_SKIP() << "logs in through the browser";
  AddAccount("Mine");
  const std::string accounts = home.ReadAccountFile();
  Control({{"user", kEmail}, {"password", "a new password"}});

  CliResult r = Run({"upload", "--account", "Mine", "--password-stdin", pic("meadow.jpg")}, "not it\n");
  EXPECT_EQ(r.exitCode, 3) << Describe(r);
  EXPECT_NE(r.out.find("Authorization failed"), std::string::npos) << Describe(r);
  EXPECT_EQ(home.ReadAccountFile(), accounts);
  EXPECT_TRUE(StoredFiles().empty());

  r = Run({"upload", "--account", "Mine", "--password-stdin", pic("meadow.jpg")}, "a new password\n");
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("Upload finished: 1 uploaded, 0 failed"), std::string::npos) << Describe(r);
  EXPECT_NE(home.ReadAccountFile(), accounts);

  // Stored: no password is asked for again.
  r = Run({"upload", "--account", "Mine", pic("tower.jpg")});
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_EQ(StoredFiles().size(), 2u);
  EXPECT_TRUE(home.TmpLeftovers().empty());
  r = Run({"accounts", "list"});
  EXPECT_NE(r.out.find("Mine (Picasa)"), std::string::npos) << Describe(r);
}

// An album list that comes back as no answer at all (bytes that are no XML, a proxy's page) is
// an error of that request: the run does not start rather than sending the files to the default
// album, and the list stored with the account stays.
TEST_P(CliRoad, AnUnreadableAlbumListStopsTheRunAndKeepsTheStoredList) {
  AddAccount("Mine");
  const std::string accounts = home.ReadAccountFile();
  for (const char* mode : {"garbage", "html"}) {
    SCOPED_TRACE(mode);
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"upload", "--account", "Mine", "--album", "Holidays", "--size", "640",
                                   pic("meadow.jpg")},
          std::vector<std::string>{"albums", "--account", "Mine", "--refresh"}}) {
      SCOPED_TRACE(words[0]);
      Control({{"fail", svc().albumsOp}, {"mode", mode}});
      const CliResult r = Run(words);
      EXPECT_EQ(r.exitCode, 3) << Describe(r);
      // The first line names what happened: the connection was fine.
      EXPECT_NE(r.err.find("The service's reply could not be read."), std::string::npos) << Describe(r);
      EXPECT_EQ(r.err.find("Could not connect to the service"), std::string::npos) << Describe(r);
      EXPECT_NE(r.err.find("The reply to "), std::string::npos) << Describe(r);
      EXPECT_NE(r.err.find(" could not be read: "), std::string::npos) << Describe(r);
      EXPECT_EQ(r.out.find("Upload finished"), std::string::npos) << Describe(r);
      EXPECT_EQ(r.out.find("To album"), std::string::npos) << Describe(r);
      EXPECT_TRUE(StoredFiles().empty());
      EXPECT_EQ(home.ReadAccountFile(), accounts);
    }
    // The run names the service that failed.
    Control({{"fail", svc().albumsOp}, {"mode", mode}});
    const CliResult r = Run({"upload", "--account", "Mine", "--album", "Holidays", pic("meadow.jpg")});
    EXPECT_NE(r.err.find("(" + svc().shown + ", The reply to "), std::string::npos) << Describe(r);
  }
  const CliResult r = Run({"albums", "--account", "Mine"});
  EXPECT_NE(r.out.find("Holidays\n"), std::string::npos) << Describe(r);
  EXPECT_TRUE(home.TmpLeftovers().empty());
}

// An upload whose reply is no answer, or an answer without the photo, fails the file and says
// why in the error log.
TEST_P(CliRoad, AnUploadWithoutAUsableReplyFailsTheFileWithTheReason) {
  AddAccount("Mine");
  struct Case {
    test::Fields rule;
    std::string says;  // on stderr
  };
  std::vector<Case> cases{
      {{{"mode", "garbage"}}, "(" + svc().shown + ", The reply to the upload could not be read: "},
      {{{"mode", "html"}},
       "(" + svc().shown + ", The reply to the upload could not be read: it is a web page"},
  };
  if (svc().service == "facebook")
    cases.push_back({{{"mode", "error"}, {"style", "nosrc"}},
                     "(FaceBook, The service answered the upload without a photo)"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    test::Fields rule = c.rule;
    rule.emplace_back("fail", svc().uploadOp);
    Control(rule);
    const CliResult r =
        Run({"upload", "--account", "Mine", "--album", "Holidays", "--size", "640", pic("meadow.jpg")});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.out.find("Upload failed: meadow.jpg\n"), std::string::npos) << Describe(r);
    EXPECT_NE(r.out.find("Upload finished: 0 uploaded, 1 failed"), std::string::npos) << Describe(r);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << Describe(r);
    EXPECT_EQ(r.err.find("Photo not found"), std::string::npos) << Describe(r);
    EXPECT_TRUE(home.TmpLeftovers().empty());
  }
}

// Flickr adds a photo to its album with a call of its own after the upload. When that call
// fails the photo is on the service, but not where the user asked: the file counts as failed
// and the log says where it went.
TEST_P(CliRoad, APhotoLeftOutOfItsAlbumCountsAsFailedAndSaysWhereItWent) {
  if (svc().service != "flickr") GTEST_SKIP() << "the album travels with the upload itself";
  AddAccount("Mine");
  const test::Fields rules[] = {{{"mode", "garbage"}},
                                {{"mode", "html"}},
                                {{"mode", "error"}, {"code", "1"}, {"msg", "Photoset not found"}}};
  int stored = 0;
  for (const test::Fields& rule : rules) {
    SCOPED_TRACE(rule[0].second);
    test::Fields f = rule;
    f.emplace_back("fail", "flickr.photosets.addPhoto");
    Control(f);
    // The album as typed; the log names it as the service does. Sent again on purpose each
    // time: the record holds it after the first.
    const CliResult r = Run({"upload", "--account", "Mine", "--album", "holidays", "--size", "640", "--again",
                             pic("meadow.jpg")});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.out.find("Upload finished: 0 uploaded, 1 failed"), std::string::npos) << Describe(r);
    EXPECT_NE(r.err.find("(Flickr, meadow.jpg uploaded but not added to album Holidays)"), std::string::npos)
        << Describe(r);
    // The photo itself arrived, outside any album.
    EXPECT_EQ(StoredAlbums(), (std::map<std::string, int>{{"default", ++stored}}));
  }
  // Once the album takes photos again, the next run sends nothing: the photo on record goes into
  // the album.
  const CliResult r =
      Run({"upload", "--account", "Mine", "--album", "holidays", "--size", "640", pic("meadow.jpg")});
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(
      r.out.find("meadow.jpg already uploaded\nUpload finished: 0 uploaded, 1 already uploaded, 0 failed"),
      std::string::npos)
      << Describe(r);
  // The newest of the three copies moved into the photoset; nothing new arrived.
  std::map<std::string, int> albums = StoredAlbums();
  EXPECT_EQ(albums["default"], stored - 1) << testing::PrintToString(albums);
  EXPECT_EQ(albums.size(), 2u) << testing::PrintToString(albums);
}

// A certificate the program must refuse is a connection error: the run says so and does not
// ask for the password, which is not what failed.
TEST_P(CliRoad, ARefusedCertificateIsAConnectionErrorAndAsksForNoPassword) {
  if (!svc().password) GTEST_SKIP() << "only the Google accounts host is reached over TLS here";
  AddAccount("Mine");
  const std::string accounts = home.ReadAccountFile();
  const std::string configFile = home.root() + "/skylift.conf";
  const std::string config = test::TempDir::read(configFile);
  test::TempDir strangerDir;
  test::TestCa stranger(strangerDir.path(), "Unknown Test CA");
  const test::IssuedCert wrongName = tls.ca.Issue("wrong-name", {"other.test"});
  Sandbox misnamed({"--approve-all", "--tls-cert", wrongName.certFile, "--tls-key", wrongName.keyFile});
  struct Case {
    const char* name;
    std::string from, to;  // what the configuration changes
  } cases[] = {
      {"a certificate from an unknown CA", tls.ca.certFile(), stranger.certFile()},
      {"a certificate for another host", sb.url("google_accounts"), misnamed.url("google_accounts")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string changed = config;
    const size_t at = changed.find(c.from);
    ASSERT_NE(at, std::string::npos);
    changed.replace(at, c.from.size(), c.to);
    std::ofstream(configFile, std::ios::trunc) << changed;
    const CliResult r = Run({"upload", "--account", "Mine", pic("meadow.jpg")});
    EXPECT_EQ(r.exitCode, 3) << Describe(r);
    EXPECT_NE(r.err.find("Could not connect to the service"), std::string::npos) << Describe(r);
    EXPECT_NE(r.err.find("Secure connection to"), std::string::npos) << Describe(r);
    EXPECT_EQ(r.err.find("assword"), std::string::npos) << Describe(r);
    EXPECT_EQ(home.ReadAccountFile(), accounts);
    EXPECT_TRUE(StoredFiles().empty());
  }
  std::ofstream(configFile, std::ios::trunc) << config;
  EXPECT_EQ(Run({"upload", "--account", "Mine", pic("meadow.jpg")}).exitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(Services, CliRoad, ::testing::Values(kFlickr, kFacebook, kPicasa),
                         [](const auto& info) { return info.param.service; });

}  // namespace
}  // namespace skylift
