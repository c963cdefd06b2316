// skylift-cli upload --jobs: several files prepared at once print exactly what one at a time
// prints, in queue order, and leave nothing in TMPDIR.
#include <gtest/gtest.h>

#include <filesystem>

#include "CliProcess.h"
#include "Sandbox.h"
#include "TempDir.h"

namespace skylift {
namespace {

namespace fs = std::filesystem;
using test::CliHome;
using test::CliResult;
using test::Describe;
using test::Sample;
using test::Sandbox;

TEST(CliJobs, SeveralJobsPrintWhatOneJobPrints) {
  test::TempDir data, pictures;
  Sandbox sb({"--approve-all", "--data", data.path()});
  CliHome home(sb);
  ASSERT_EQ(home.Run({"accounts", "add", "--service", "flickr", "--name", "Mine", "--yes"}).exitCode, 0);

  // A large picture first, then small ones and one that cannot be converted.
  std::vector<std::string> words{"upload", "--account", "Mine", "--album", "Holidays", "--size", "640"};
  const std::pair<const char*, const char*> files[] = {{"harbour.jpg", "harbour-2400x1600.jpg"},
                                                       {"dusk.png", "dusk-480x320.png"},
                                                       {"broken.jpg", nullptr},
                                                       {"tide.tif", "tide-480x320.tif"},
                                                       {"tower.jpg", "tower-800x1200.jpg"}};
  for (const auto& [name, sample] : files) {
    if (sample)
      fs::copy_file(Sample(sample), pictures.file(name));
    else
      pictures.write(name, std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11) + std::string(200, 'x'));
    words.push_back(pictures.file(name));
  }

  std::string oneJob;
  for (const char* jobs : {"1", "3", "0"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    auto w = words;
    // Sent each time on purpose: the record would otherwise hold them after the first.
    w.insert(w.begin() + 1, {"--jobs", jobs, "--again"});
    const CliResult r = home.Run(w);
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_NE(r.out.find("harbour.jpg uploaded\ndusk.png uploaded\nConversion failed: broken.jpg\n"
                         "tide.tif uploaded\ntower.jpg uploaded\nUpload finished: 4 uploaded, 1 failed"),
              std::string::npos)
        << Describe(r);
    if (oneJob.empty())
      oneJob = r.out;
    else
      EXPECT_EQ(r.out, oneJob);
    EXPECT_TRUE(home.TmpLeftovers().empty()) << testing::PrintToString(home.TmpLeftovers());
  }
}

TEST(CliJobs, BadCountsAreRefusedAndTheOptionsCommandStoresOne) {
  Sandbox sb;
  CliHome home(sb);
  for (const char* bad : {"9", "two"}) {
    const CliResult r = home.Run({"upload", "--jobs", bad, Sample("meadow-1200x800.jpg")});
    EXPECT_EQ(r.exitCode, 2) << bad << "\n" << Describe(r);
    EXPECT_NE(r.err.find("--jobs takes"), std::string::npos) << Describe(r);
  }
  CliResult r = home.Run({"options"});
  EXPECT_NE(r.out.find("jobs: 0 (one per core)\n"), std::string::npos) << Describe(r);
  ASSERT_EQ(home.Run({"options", "--jobs", "3"}).exitCode, 0);
  r = home.Run({"options"});
  EXPECT_NE(r.out.find("jobs: 3\n"), std::string::npos) << Describe(r);
  EXPECT_EQ(home.Run({"options", "--jobs", "12"}).exitCode, 2);
}

}  // namespace
}  // namespace skylift
