#include "app/DataDirs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "TempDir.h"

namespace skylift {
namespace {

namespace fs = std::filesystem;

// The data folder is found for a build folder, an installed prefix, and a prefix moved after
// installing; the environment overrides all of them.
TEST(DataDirs, FoundForEachLayout) {
  test::TempDir root;
  const std::string& r = root.path();
  fs::create_directories(r + "/build/lang");
  fs::create_directories(r + "/usr/bin");
  fs::create_directories(r + "/usr/share/skylift/lang");
  fs::create_directories(r + "/src/lang");
  fs::create_directories(r + "/empty/bin");
  unsetenv("SKYLIFT_DATA_DIR");
  unsetenv("SKYLIFT_LANG_DIR");

  struct Case {
    std::string programDir, fallback, data;
  };
  const Case cases[] = {
      {r + "/build", r + "/src", r + "/build"},                       // build folder
      {r + "/usr/bin", r + "/src", r + "/usr/bin/../share/skylift"},  // installed
      {r + "/empty/bin", r + "/src", r + "/src"},                     // nothing beside it: the sources
      {r + "/empty/bin", "", ""},                                     // nothing at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.programDir);
    EXPECT_EQ(FindDataDir(c.programDir, c.fallback), c.data);
    EXPECT_EQ(FindLanguageFolder(c.programDir, c.fallback), c.data.empty() ? "" : c.data + "/lang");
  }

  // The same installation moved to another prefix still finds its own data.
  fs::rename(r + "/usr", r + "/opt");
  EXPECT_EQ(FindDataDir(r + "/opt/bin"), r + "/opt/bin/../share/skylift");

  setenv("SKYLIFT_DATA_DIR", (r + "/src").c_str(), 1);
  EXPECT_EQ(FindDataDir(r + "/build"), r + "/src");
  unsetenv("SKYLIFT_DATA_DIR");
}

}  // namespace
}  // namespace skylift
