#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TempDir.h"
#include "settings/SecretFiles.h"

namespace skylift {
namespace {

struct Case {
  const char* what;
  const char* secret;      // [flickr] secret
  const char* passPhrase;  // [security] pass_phrase
  mode_t configMode;
  mode_t passPhraseFileMode;
  bool warnConfig;
  bool warnPassPhraseFile;
};

TEST(SecretFiles, FilesWithSecretsThatOthersCanReadAreNamedWithTheFix) {
  const Case cases[] = {
      {"secret, readable by all", "s3cret", "", 0644, 0600, true, false},
      {"secret, readable by the group", "s3cret", "", 0640, 0600, true, false},
      {"secret, owner only", "s3cret", "", 0600, 0600, false, false},
      {"pass phrase in the config", "", "phrase", 0644, 0600, true, false},
      {"sealed secret only", "cipher:QUJD", "", 0644, 0600, false, false},
      {"no secret at all", "", "", 0644, 0600, false, false},
      {"pass-phrase file readable by all", "", "", 0600, 0644, false, true},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    ServiceConfig cfg;
    cfg.sourcePath = dir.write("my config.conf", "[flickr]\n");
    cfg.flickrSecret = c.secret;
    cfg.cipherPassPhrase = c.passPhrase;
    cfg.passPhraseFile = dir.write("passphrase", "abc");
    ASSERT_EQ(chmod(cfg.sourcePath.c_str(), c.configMode), 0);
    ASSERT_EQ(chmod(cfg.passPhraseFile.c_str(), c.passPhraseFileMode), 0);
    const auto warnings = ReadableSecretWarnings(cfg);
    bool config = false, phraseFile = false;
    for (const auto& w : warnings) {
      if (w.find(cfg.sourcePath) == 0) {
        config = true;
        EXPECT_NE(w.find("chmod 600 '" + cfg.sourcePath + "'"), std::string::npos) << w;
      }
      if (w.find(cfg.passPhraseFile) == 0) {
        phraseFile = true;
        EXPECT_NE(w.find("chmod 600 " + cfg.passPhraseFile), std::string::npos) << w;
      }
    }
    EXPECT_EQ(config, c.warnConfig) << c.what;
    EXPECT_EQ(phraseFile, c.warnPassPhraseFile) << c.what;
    EXPECT_EQ(warnings.size(), size_t{c.warnConfig} + size_t{c.warnPassPhraseFile}) << c.what;
  }
}

}  // namespace
}  // namespace skylift
