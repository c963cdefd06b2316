#include <gtest/gtest.h>
#include <sys/stat.h>

#include <barrier>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "settings/PassPhrase.h"
#include "settings/TextCipher.h"

namespace skylift {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

unsigned Mode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
}

ServiceConfig WithFile(const std::string& file) {
  ServiceConfig cfg;
  cfg.passPhraseFile = file;
  return cfg;
}

TEST(PassPhrase, ConfiguredPhraseWinsAndNoFileIsMade) {
  TempDir dir;
  ServiceConfig cfg = WithFile(dir.file("passphrase"));
  cfg.cipherPassPhrase = "configured phrase";
  std::string phrase;
  ASSERT_TRUE(ResolvePassPhrase(cfg, phrase));
  EXPECT_EQ(phrase, "configured phrase");
  EXPECT_FALSE(fs::exists(cfg.passPhraseFile));
}

TEST(PassPhrase, GeneratedOnceUserOnlyThenReused) {
  TempDir dir;
  const ServiceConfig cfg = WithFile(dir.file("Corvane/CSkylift/passphrase"));
  std::string first, second, error;
  ASSERT_TRUE(ResolvePassPhrase(cfg, first, &error)) << error;
  EXPECT_EQ(first.size(), 44u) << "32 random bytes in Base64";
  EXPECT_EQ(Mode(cfg.passPhraseFile), 0600u);
  EXPECT_EQ(Mode(dir.file("Corvane/CSkylift")), 0700u);
  EXPECT_EQ(TempDir::read(cfg.passPhraseFile), first + "\n");

  ASSERT_TRUE(ResolvePassPhrase(cfg, second));
  EXPECT_EQ(second, first);

  TempDir other;
  std::string third;
  ASSERT_TRUE(ResolvePassPhrase(WithFile(other.file("passphrase")), third));
  EXPECT_NE(third, first);

  // Only the phrase file: no temporary file left behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.file("Corvane/CSkylift")))
    names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"passphrase"});
}

TEST(PassPhrase, ExistingFileIsReadAndTightened) {
  TempDir dir;
  const std::string file = dir.write("passphrase", "  my own phrase \r\n");
  chmod(file.c_str(), 0644);
  std::string phrase;
  ASSERT_TRUE(ResolvePassPhrase(WithFile(file), phrase));
  EXPECT_EQ(phrase, "my own phrase");
  EXPECT_EQ(Mode(file), 0600u);
}

TEST(PassPhrase, UnusableFilesAreReportedAndLeftAlone) {
  TempDir dir;
  const struct {
    const char* name;
    std::string path;
    const char* reason;
  } cases[] = {
      {"empty", dir.write("empty", " \n"), "empty"},
      {"folder", dir.path(), "not a small regular file"},
      {"huge", dir.write("huge", std::string(5000, 'x')), "not a small regular file"},
      {"file in the way of the folder", dir.write("blocker", "x") + "/sub/passphrase",
       "cannot open the pass-phrase file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string phrase = "kept", error;
    EXPECT_FALSE(ResolvePassPhrase(WithFile(c.path), phrase, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_FALSE(SetupProcessCipher(WithFile(c.path), &error));
  }
  EXPECT_EQ(TempDir::read(dir.file("empty")), " \n") << "an empty file is never replaced";
}

TEST(PassPhrase, RacingFirstUsesAgreeOnOnePhrase) {
  TempDir dir;
  const ServiceConfig cfg = WithFile(dir.file("passphrase"));
  constexpr int kThreads = 8;
  std::vector<std::string> got(kThreads);
  std::vector<char> ok(kThreads, 0);
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      ok[i] = ResolvePassPhrase(cfg, got[i]);
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_TRUE(ok[i]);
    EXPECT_EQ(got[i], got[0]);
  }
  EXPECT_EQ(TempDir::read(cfg.passPhraseFile), got[0] + "\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(PassPhrase, SetupGivesTheProcessCipherOfTheFile) {
  TempDir dir;
  const std::string file = dir.write("passphrase", "file phrase\n");
  std::string error;
  ASSERT_TRUE(SetupProcessCipher(WithFile(file), &error)) << error;
  const TextCipher same("file phrase");
  EXPECT_EQ(same.Decrypt(EncryptText("account data")), "account data");
}

// The rounds a configured pass phrase names derive its key; a generated pass-phrase file keeps
// the default whatever the configuration holds.
TEST(PassPhrase, RoundsFollowTheConfiguredPhraseOnly) {
  TempDir dir;
  ServiceConfig cfg = WithFile(dir.file("passphrase"));
  cfg.cipherPassPhrase = "configured phrase";
  cfg.kdfRounds = 1000;
  std::string error;
  ASSERT_TRUE(SetupProcessCipher(cfg, &error)) << error;
  const std::string text = EncryptText("account data");
  EXPECT_EQ(TextCipher("configured phrase", 1000).Decrypt(text), "account data");
  EXPECT_EQ(TextCipher("configured phrase", 2000).Decrypt(text), std::nullopt)
      << "the count is part of the key";

  ServiceConfig generated = WithFile(dir.file("passphrase"));
  generated.kdfRounds = 1000;  // not from a file: Load refuses it without a pass_phrase
  EXPECT_EQ(KeyDerivationRounds(generated), TextCipher::kKdfIterations);
  ASSERT_TRUE(SetupProcessCipher(generated, &error)) << error;
  const std::string phrase = TempDir::read(generated.passPhraseFile);
  EXPECT_EQ(TextCipher(phrase.substr(0, phrase.size() - 1), 1000).Decrypt(EncryptText("account data")),
            std::nullopt);
}

}  // namespace
}  // namespace skylift
