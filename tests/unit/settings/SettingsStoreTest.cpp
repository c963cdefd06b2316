#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "TempDir.h"
#include "settings/FileSettingsBackend.h"
#include "settings/SettingsStore.h"
#include "settings/PassPhrase.h"
#include "settings/TextCipher.h"

namespace skylift {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { SettingsStore::SetBasePath(SettingsStore::kDefaultBasePath); }

  TempDir dir;
  std::shared_ptr<FileSettingsBackend> backend = std::make_shared<FileSettingsBackend>(dir.path());
  SettingsStore Reg() { return SettingsStore(backend); }
  std::string OwnFile() const { return dir.file("Corvane/CSkylift/settings.ini"); }
  std::string SiblingFile() const { return dir.file("Corvane/Lumivault/settings.ini"); }
  std::string WriteOwn(const std::string& bytes) { return dir.write("Corvane/CSkylift/settings.ini", bytes); }
  std::vector<std::string> OwnFolder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.file("Corvane/CSkylift")))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

unsigned Mode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
}

TEST_F(SettingsStoreTest, FreshProfileStoresTheDefaultsItReads) {
  {
    // What the main window reads at start-up.
    SettingsStore reg = Reg();
    EXPECT_EQ(reg.GetColorScheme(), 1);
    EXPECT_EQ(reg.LastAccountName(), "");
    EXPECT_FALSE(reg.GetStayOnTop());
    EXPECT_EQ(reg.FileSizeIndex(), 1);
  }
  settings_file::Document own, sibling;
  ASSERT_EQ(settings_file::Load(OwnFile(), own), settings_file::LoadStatus::Ok);
  ASSERT_EQ(settings_file::Load(SiblingFile(), sibling), settings_file::LoadStatus::Ok);
  ASSERT_NE(sibling.Find("Settings", "Settings\\ColorScheme"), nullptr);
  EXPECT_EQ(*sibling.Find("Settings", "Settings\\ColorScheme"), "1");
  ASSERT_NE(own.Find("Settings", "DefAlbumName"), nullptr);
  EXPECT_EQ(*own.Find("Settings", "DefAlbumName"), "");
  ASSERT_NE(own.Find("Settings", "StayOnTop"), nullptr);
  EXPECT_EQ(*own.Find("Settings", "StayOnTop"), "0");
  ASSERT_NE(own.Find("Settings", "FileSizeIndx"), nullptr);
  EXPECT_EQ(*own.Find("Settings", "FileSizeIndx"), "1");
  EXPECT_EQ(own.Find("Settings", "DefFileSize"), nullptr);
  EXPECT_EQ(own.Find("Settings", "SaveRegInfo"), nullptr);
  EXPECT_EQ(own.Find("Settings", "ServIndx"), nullptr);

  EXPECT_EQ(Mode(OwnFile()), 0600u);
  EXPECT_EQ(Mode(dir.file("Corvane/CSkylift")), 0700u);

  {
    // What it writes at exit, and what the next start sees.
    SettingsStore reg = Reg();
    EXPECT_TRUE(reg.SetLastService(2));
    EXPECT_TRUE(reg.SetStayOnTop(true));
    EXPECT_TRUE(reg.SetLastAccountName("Account #3"));
  }
  SettingsStore next = Reg();
  EXPECT_EQ(next.LastAccountName(), "Account #3");
  EXPECT_TRUE(next.GetStayOnTop());
  EXPECT_EQ(next.ReadInteger("ServIndx", -7), 2);
  EXPECT_TRUE(next.KeepLoginDetails());  // default true, now stored
  EXPECT_EQ(*settings_file::ReadEntry(OwnFile(), "Settings", "SaveRegInfo"), "1");
  EXPECT_EQ(OwnFolder(), std::vector<std::string>{"settings.ini"}) << "no temporary file left";
}

TEST_F(SettingsStoreTest, BooleansAreAnyNonZeroInteger) {
  const struct {
    const char* stored;
    bool withDefFalse;
    bool withDefTrue;
  } cases[] = {
      {"5", true, true},    {"1", true, true},    {"-1", true, true},
      {" 7 ", true, true},  {"0", false, false},  {"", false, true},
      {"yes", false, true}, {"1.5", false, true}, {"99999999999", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::string bytes = std::string("[Settings]\nStayOnTop=") + c.stored + "\n";
    WriteOwn(bytes);
    SettingsStore reg = Reg();
    EXPECT_EQ(reg.ReadBool("StayOnTop", false), c.withDefFalse);
    EXPECT_EQ(reg.ReadBool("StayOnTop", true), c.withDefTrue);
    // A value of the wrong kind is left as it is, not replaced by the default.
    EXPECT_EQ(TempDir::read(OwnFile()), bytes);
  }
}

TEST_F(SettingsStoreTest, TypedSizeAndSizeChoice) {
  WriteOwn("[Settings]\nFileSizeIndx=-1\nDefFileSize=800\n");
  EXPECT_EQ(Reg().FileSizeIndex(), -1);
  EXPECT_EQ(Reg().DefaultFileSize(), 800);

  EXPECT_TRUE(Reg().SetFileSizeIndex(3));
  EXPECT_TRUE(Reg().SetDefaultFileSize(4999));
  EXPECT_EQ(Reg().FileSizeIndex(), 3);
  EXPECT_EQ(Reg().DefaultFileSize(), 4999);

  // DefFileSize is created on its first read only.
  TempDir other;
  SettingsStore fresh(std::make_shared<FileSettingsBackend>(other.path()));
  EXPECT_EQ(fresh.DefaultFileSize(), 1);
  EXPECT_EQ(*settings_file::ReadEntry(other.file("Corvane/CSkylift/settings.ini"), "Settings", "DefFileSize"),
            "1");
}

TEST_F(SettingsStoreTest, TextsRoundTripExactly) {
  const std::string cases[] = {
      "Account #1",
      "  leading and trailing  ",
      "\"quoted\"",
      "a = b ; not a comment",
      "; looks like a comment",
      "back\\slash \\x41",
      "line\nbreak\r\tand tab",
      std::string("ctl\x01\x7f", 5),
      "Grüße 写真",
      "[Section]",
      "",
  };
  for (const auto& value : cases) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(Reg().SetLastAccountName(value));
    EXPECT_EQ(Reg().LastAccountName(), value);
  }
  // Names match without regard to case, as in the registry.
  ASSERT_TRUE(Reg().WriteString("defalbumname", "lower"));
  EXPECT_EQ(Reg().LastAccountName(), "lower");
  settings_file::Document doc;
  ASSERT_EQ(settings_file::Load(OwnFile(), doc), settings_file::LoadStatus::Ok);
  ASSERT_EQ(doc.sections.size(), 1u);
  EXPECT_EQ(doc.sections[0].entries.size(), 1u);
}

TEST_F(SettingsStoreTest, ColorSchemeReadsTheSiblingBranchAndRestoresTheBasePath) {
  const std::string custom = "\\Software\\Corvane\\Other\\";
  SettingsStore::SetBasePath(custom);
  EXPECT_EQ(Reg().GetColorScheme(), 1);
  EXPECT_EQ(SettingsStore::GetBasePath(), custom);
  EXPECT_TRUE(fs::exists(SiblingFile()));
  EXPECT_FALSE(fs::exists(dir.file("Corvane/Other/settings.ini")));

  dir.write("Corvane/Lumivault/settings.ini", "[Settings]\nSettings\\ColorScheme=4\n");
  EXPECT_EQ(Reg().GetColorScheme(), 4);

  struct Throwing : SettingsBackend {
    std::optional<SettingValue> Read(std::string_view, std::string_view) override {
      throw std::runtime_error("backend down");
    }
    bool Write(std::string_view, std::string_view, const SettingValue&) override { return false; }
  };
  SettingsStore broken(std::make_shared<Throwing>());
  EXPECT_THROW(broken.GetColorScheme(), std::runtime_error);
  EXPECT_EQ(SettingsStore::GetBasePath(), custom);
}

TEST_F(SettingsStoreTest, DamagedFileGivesDefaultsAndIsKeptAside) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"NUL byte", std::string("[Settings]\nStayOnTop=1\0\n", 24)},
      {"line without =", "[Settings]\nStayOnTop=1\nFileSizeIndx 3\n"},
      {"entry before any section", "StayOnTop=1\n[Settings]\n"},
      {"unterminated section", "[Settings\nStayOnTop=1\n"},
      {"broken quoted value", "[Settings]\nStayOnTop=1\nDefAlbumName=\"open\n"},
      {"bad escape", "[Settings]\nStayOnTop=1\nDefAlbumName=\"\\q\"\n"},
      {"binary junk", std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR", 16)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    SettingsStore reg(std::make_shared<FileSettingsBackend>(scratch.path()));
    const std::string file = scratch.write("Corvane/CSkylift/settings.ini", c.bytes);
    EXPECT_FALSE(reg.GetStayOnTop());
    EXPECT_EQ(reg.FileSizeIndex(), 1);
    // The first write moved the damaged file aside, byte for byte, and started afresh.
    EXPECT_EQ(TempDir::read(file + ".damaged"), c.bytes);
    settings_file::Document doc;
    EXPECT_EQ(settings_file::Load(file, doc), settings_file::LoadStatus::Ok);
    EXPECT_FALSE(reg.GetStayOnTop());
  }

  // A second damaged file does not replace the first one kept aside.
  WriteOwn("junk one");
  EXPECT_EQ(Reg().LastAccountName(), "");
  WriteOwn("junk two");
  EXPECT_EQ(Reg().LastAccountName(), "");
  EXPECT_EQ(TempDir::read(OwnFile() + ".damaged"), "junk one");
  EXPECT_EQ(TempDir::read(OwnFile() + ".damaged.2"), "junk two");
}

TEST_F(SettingsStoreTest, UnreadableOrUnwritablePlacesNeverStopTheProgram) {
  // A folder where the settings file should be: read as damaged, moved aside, replaced.
  fs::create_directories(OwnFile());
  EXPECT_EQ(Reg().FileSizeIndex(), 1);
  EXPECT_TRUE(fs::is_directory(OwnFile() + ".damaged"));
  EXPECT_TRUE(fs::is_regular_file(OwnFile()));

  // A FIFO in the file's place (no writer ever comes): reading must not wait on it.
  TempDir piped;
  fs::create_directories(piped.file("Corvane/CSkylift"));
  ASSERT_EQ(mkfifo(piped.file("Corvane/CSkylift/settings.ini").c_str(), 0600), 0);
  SettingsStore fromFifo(std::make_shared<FileSettingsBackend>(piped.path()));
  EXPECT_EQ(fromFifo.ReadInteger("FileSizeIndx", 1), 1);
  EXPECT_TRUE(fromFifo.SetStayOnTop(true));
  EXPECT_TRUE(fromFifo.GetStayOnTop());

  // A file where the settings folder should be: nothing can be stored, reads give defaults.
  TempDir blocked;
  blocked.write("Corvane", "not a folder");
  SettingsStore reg(std::make_shared<FileSettingsBackend>(blocked.path()));
  EXPECT_TRUE(reg.KeepLoginDetails());
  EXPECT_EQ(reg.DefaultFileSize(), 1);
  EXPECT_FALSE(reg.SetStayOnTop(true));
  EXPECT_FALSE(reg.GetStayOnTop());
  EXPECT_EQ(TempDir::read(blocked.file("Corvane")), "not a folder");

  if (geteuid() != 0) {  // root reads anything
    WriteOwn("[Settings]\nFileSizeIndx=2\n");
    chmod(OwnFile().c_str(), 0);
    EXPECT_EQ(Reg().ReadInteger("FileSizeIndx", 1), 1);
    EXPECT_TRUE(fs::exists(OwnFile() + ".damaged.2"));
  }
}

// A write that died leaves its temporary file; the next process removes it, unless a writer
// holds the folder's lock (its file may be one under way).
TEST_F(SettingsStoreTest, TemporaryFilesOfWritesThatDiedAreRemoved) {
  ASSERT_TRUE(Reg().SetStayOnTop(true));
  const std::vector<std::string> kept{"settings.ini", "settings.ini.AB12", "settings.ini.backup",
                                      "settings.ini.damaged"};
  for (const char* name :
       {"settings.ini.AB12", "settings.ini.backup", "settings.ini.damaged", "settings.ini.x7Qz0a"})
    dir.write(std::string("Corvane/CSkylift/") + name, "[Settings]\nStayOnTop=0\n");

  auto later = std::make_shared<FileSettingsBackend>(dir.path());
  {
    const int busy = open(dir.file("Corvane/CSkylift").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(flock(busy, LOCK_EX), 0);
    EXPECT_TRUE(SettingsStore(later).GetStayOnTop());
    EXPECT_TRUE(fs::exists(dir.file("Corvane/CSkylift/settings.ini.x7Qz0a")));
    close(busy);
  }
  EXPECT_TRUE(SettingsStore(later).GetStayOnTop());
  EXPECT_EQ(OwnFolder(), kept);
}

TEST_F(SettingsStoreTest, BasePathsThatCannotNameAFolderAreRefused) {
  for (const char* base : {"", "\\", "\\Software\\", "\\Software\\..\\x\\", "\\Software\\a/b\\", "\\.\\"}) {
    SCOPED_TRACE(base);
    EXPECT_EQ(backend->FileFor(base), "");
    SettingsStore::SetBasePath(base);
    EXPECT_EQ(Reg().ReadInteger("FileSizeIndx", 9), 9);
    EXPECT_FALSE(Reg().WriteInteger("FileSizeIndx", 2));
  }
  EXPECT_EQ(backend->FileFor("\\SOFTWARE\\Corvane\\CSkylift\\"), OwnFile());
  EXPECT_EQ(backend->FileFor("Software\\Corvane\\Lumivault"), SiblingFile());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(SettingsStoreTest, DefaultBackendFollowsXdgConfigHome) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string kept = old ? old : "";
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  SettingsStore::SetDefaultBackend(nullptr);
  {
    SettingsStore reg;
    EXPECT_TRUE(reg.SetLastAccountName("Account #9"));
    EXPECT_EQ(reg.GetColorScheme(), 1);
  }
  if (old)
    setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(*settings_file::ReadEntry(OwnFile(), "Settings", "DefAlbumName"), "Account #9");
  EXPECT_TRUE(fs::exists(SiblingFile()));
}

TEST_F(SettingsStoreTest, IniModeReadsWithoutStoring) {
  SettingsStore reg = Reg();
  reg.SetUseRegistry(false);
  reg.SetSection("Skylift");
  EXPECT_EQ(SettingsStore::IniFileName().substr(SettingsStore::IniFileName().size() - 8), "/csl.ini");
  if (!fs::exists(SettingsStore::IniFileName())) {
    EXPECT_EQ(reg.FileSizeIndex(), 1);
    EXPECT_FALSE(fs::exists(SettingsStore::IniFileName()));
  }
  EXPECT_FALSE(fs::exists(OwnFile()));
}

TEST(SettingsStoreCredentials, ComeFromTheConfigAndDecipherSealedValues) {
  SetProcessCipher("credential test phrase");
  ServiceConfig cfg;
  cfg.flickrApiKey = "plain-flickr-key";
  cfg.flickrSecret = SealSecret("flickr shared secret");
  cfg.facebookApiKey = "cipher:bm90IGEgc2VhbGVkIHZhbHVl";
  cfg.facebookSecret = "cipher:";
  cfg.googleClientSecret = SealSecret("google client secret");
  SettingsStore::SetServiceConfig(cfg);

  EXPECT_EQ(cfg.flickrSecret.rfind("cipher:", 0), 0u);
  EXPECT_EQ(cfg.flickrSecret.find("flickr shared secret"), std::string::npos);
  SettingsStore reg;
  EXPECT_EQ(reg.FlickrApiKey(), "plain-flickr-key");
  EXPECT_EQ(reg.FlickrSecret(), "flickr shared secret");
  EXPECT_EQ(reg.FacebookApiKey(), "") << "does not decipher";
  EXPECT_EQ(reg.FacebookSecret(), "");

  std::string error;
  EXPECT_FALSE(CheckSecrets(cfg, &error));
  EXPECT_NE(error.find("facebook api_key, facebook secret"), std::string::npos) << error;
  EXPECT_EQ(error.find("flickr"), std::string::npos) << error;
  cfg.facebookApiKey = cfg.facebookSecret = "";
  EXPECT_TRUE(CheckSecrets(cfg, &error));
  cfg.googleClientSecret = "cipher:bm90IGEgc2VhbGVkIHZhbHVl";
  EXPECT_FALSE(CheckSecrets(cfg, &error));
  EXPECT_NE(error.find("google client_secret"), std::string::npos) << error;
}

}  // namespace
}  // namespace skylift
