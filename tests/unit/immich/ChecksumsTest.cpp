// The checksums kept for Immich runs: right for every file, kept across processes by the file's
// identity, taken anew when the file changes, and a damaged store costs only the reading.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "TempDir.h"
#include "services/immich/ImmichChecksums.h"
#include "text/Digest.h"

namespace skylift {
namespace {

namespace fs = std::filesystem;

std::string Sha1(const std::string& path) { return HexOf(DigestOfFile(path, DigestAlgorithm::Sha1)); }

// A new modification time, kept to the nanosecond.
void Touch(const std::string& path, long ns) {
  const timespec t[2] = {{1700000000, ns}, {1700000000, ns}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
}

TEST(ImmichChecksums, KeptByIdentityAcrossProcessesAndTakenAnewWhenAFileChanges) {
  test::TempDir dir;
  const std::string store = dir.file("checksums");
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i)
    paths.push_back(dir.write("p" + std::to_string(i), std::string(1000 + i, 'a' + i % 26)));
  {
    ImmichChecksums sums(store);
    std::vector<std::string> errors;
    const std::vector<std::string> all = sums.OfAll(paths, 4, &errors);
    for (size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(all[i], Sha1(paths[i])) << i;
      EXPECT_TRUE(errors[i].empty());
    }
    std::string error;
    ASSERT_TRUE(sums.Save(error)) << error;
  }
  const std::string text = test::TempDir::read(store);
  EXPECT_EQ(text.find(dir.path()), std::string::npos) << "no paths are kept";

  // Another process takes an unchanged file's checksum from the store (a planted one shows it).
  const std::string real = Sha1(paths[0]);
  const std::string planted(40, 'f');
  std::string edited = text;
  edited.replace(edited.find(real), 40, planted);
  dir.write("checksums", edited);
  ImmichChecksums again(store);
  EXPECT_EQ(again.Of(paths[0]), planted);
  Touch(paths[0], 5);
  EXPECT_EQ(again.Of(paths[0]), real);
  // A changed file is read anew, even when its size and second stay the same.
  Touch(paths[1], 100);
  EXPECT_EQ(again.Of(paths[1]), Sha1(paths[1]));
  { std::ofstream(paths[1], std::ios::in | std::ios::out) << "b"; }
  Touch(paths[1], 200);
  EXPECT_EQ(again.Of(paths[1]), Sha1(paths[1]));
  std::vector<std::string> errors;
  const std::vector<std::string> missing = again.OfAll({dir.file("gone"), paths[2]}, 2, &errors);
  EXPECT_TRUE(missing[0].empty());
  EXPECT_FALSE(errors[0].empty());
  EXPECT_EQ(missing[1], Sha1(paths[2]));
  std::string error;
  ASSERT_TRUE(again.Save(error)) << error;

  // A damaged store: its readable lines count, the rest is passed over.
  dir.write("checksums", text.substr(0, text.size() / 2) + "\nnot a line\n" + std::string(70, 'z') + "\n");
  ImmichChecksums damaged(store);
  for (const auto& p : paths) EXPECT_EQ(damaged.Of(p), Sha1(p));
  dir.write("checksums", "garbage");
  ImmichChecksums garbage(store);
  EXPECT_EQ(garbage.Of(paths[3]), Sha1(paths[3]));
  EXPECT_TRUE(garbage.Save(error)) << error;
  EXPECT_NE(test::TempDir::read(store).find(Sha1(paths[3])), std::string::npos);
}

}  // namespace
}  // namespace skylift
