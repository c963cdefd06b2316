// The file an upload streams to: removed unless taken, and never someone else's file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Server.h"
#include "SidePlumbing.h"
#include "TempDir.h"

namespace skylift::sandbox {
namespace {

class IncomingFileTest : public ::testing::Test {
 protected:
  static Options InFolder(const std::string& dataDir) {
    Options o;
    o.dataDir = dataDir;
    return o;
  }
  test::TempDir data_;
  Server server_{InFolder(data_.path())};
};

TEST_F(IncomingFileTest, DroppedUnlessTaken) {
  const std::string dropped = data_.file("dropped"), taken = data_.file("taken");
  {
    IncomingFile file;
    file.Open(server_, dropped, "", "test upload");
    file.Write("partial");
    ASSERT_TRUE(std::filesystem::exists(dropped));
  }
  EXPECT_FALSE(std::filesystem::exists(dropped));

  IncomingFile file;
  file.Open(server_, taken, "", "test upload");
  file.Write("abc");
  file.Write("def");
  EXPECT_EQ(file.Take(), taken);
  EXPECT_FALSE(file.failed());
  EXPECT_EQ(file.size(), 6u);
  file.Discard();  // nothing left to remove once taken
  EXPECT_EQ(test::TempDir::read(taken), "abcdef");
}

TEST_F(IncomingFileTest, FaultsMarkTheUploadFailedAndLeaveOtherFilesAlone) {
  // A path the storage refused, and a file that is already there: neither is written, and the
  // one already there survives the upload.
  const std::string existing = data_.write("existing", "keep me");
  for (const std::string& path : {std::string(), existing}) {
    SCOPED_TRACE(path);
    {
      IncomingFile file;
      file.Open(server_, path, "refused", "test upload");
      file.Write("bytes");
      EXPECT_TRUE(file.failed());
      EXPECT_EQ(file.Take(), "");
    }
    EXPECT_EQ(test::TempDir::read(existing), "keep me");
  }
}

}  // namespace
}  // namespace skylift::sandbox
