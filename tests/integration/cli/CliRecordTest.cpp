// skylift-cli and the upload record against the sandbox's Flickr: what is on record is not sent
// again (after a rename, a move or an edit too), passing failures are tried again until each
// file arrived exactly once, lasting ones are not, a run killed at random points and resumed
// each time sends every file once, and two processes share the record. The sandbox's store
// tells how often each file arrived.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "CliProcess.h"
#include "Sandbox.h"
#include "TempDir.h"
#include "record/UploadRecord.h"
#include "text/Digest.h"

namespace skylift {
namespace {

namespace fs = std::filesystem;
using test::CliHome;
using test::CliResult;
using test::Describe;
using test::Sample;
using test::Sandbox;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A small JPEG of its own bytes: the sample with a comment segment that names it.
std::string WritePicture(const std::string& path, const std::string& tag) {
  static const std::string sample = ReadAll(Sample("tower-800x1200.jpg"));
  const std::string comment = "picture " + tag;
  const std::string segment = std::string("\xFF\xFE") + char(0) + char(comment.size() + 2) + comment;
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << sample.substr(0, 2) + segment + sample.substr(2);
  return path;
}

std::string HexHashOf(const std::string& path) { return HexOf(DigestOfFile(path, DigestAlgorithm::Sha256)); }

// Short waits before a retry, and enough tries that a third of the calls failing at random
// cannot stop a file (five failures in a row happen to one file in 200).
const char* const kQuickRetries = "[network]\nretry_delay_ms = 20\nupload_tries = 10\n";

struct RecordRoad : ::testing::Test {
  test::TempDir data, pictures;
  Sandbox sb{{"--approve-all", "--data", data.path()}};
  CliHome home{sb, {}, kQuickRetries};

  void SetUp() override {
    ASSERT_EQ(home.Run({"accounts", "add", "--service", "flickr", "--name", "Mine", "--yes"}).exitCode, 0);
  }
  std::vector<std::string> Pictures(const std::string& folder, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
      out.push_back(
          WritePicture(pictures.path() + "/" + folder + "/" + folder + "-" + std::to_string(i) + ".jpg",
                       folder + std::to_string(i)));
    return out;
  }
  CliResult Upload(std::vector<std::string> words) const {
    std::vector<std::string> all{"upload", "--account", "Mine", "--album", "Holidays", "--size", "original"};
    all.insert(all.end(), words.begin(), words.end());
    return home.Run(all);
  }
  // How many uploads the sandbox refused as it was told to.
  int RefusedUploads() const {
    const std::string log = sb.Log();
    int n = 0;
    for (size_t at = 0; (at = log.find("flickr upload injected", at)) != std::string::npos; ++at) ++n;
    return n;
  }
  std::string RecordFile() const { return home.root() + "/data/Corvane/Common/skylift-record.db"; }
};

// The same folder twice: the second run sends nothing and says so; five files renamed and two
// moved elsewhere are still known; one edited file is the only one sent. history lists what went,
// and a forgotten file goes again.
TEST_F(RecordRoad, WhatIsOnRecordIsNotSentAgainWhereverItIsNow) {
  const std::vector<std::string> files = Pictures("trip", 10);
  const std::string folder = pictures.path() + "/trip";
  CliResult r = Upload({folder});
  ASSERT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("Upload finished: 10 uploaded, 0 failed"), std::string::npos) << Describe(r);
  ASSERT_EQ(sb.Store().size(), 10u);

  r = Upload({folder});
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("Upload finished: 0 uploaded, 10 already uploaded, 0 failed"), std::string::npos)
      << Describe(r);
  EXPECT_EQ(sb.Store().size(), 10u);

  for (int i = 0; i < 5; ++i) fs::rename(files[i], folder + "/renamed-" + std::to_string(i) + ".jpg");
  fs::create_directories(pictures.path() + "/elsewhere");
  for (int i = 5; i < 7; ++i)
    fs::rename(files[i], pictures.path() + "/elsewhere/IMG_" + std::to_string(i) + ".jpg");
  r = Upload({folder, pictures.path() + "/elsewhere"});
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("Upload finished: 0 uploaded, 10 already uploaded, 0 failed"), std::string::npos)
      << Describe(r);
  EXPECT_EQ(sb.Store().size(), 10u);

  std::ofstream(files[9], std::ios::binary | std::ios::app) << "edited";
  const std::string report = pictures.path() + "/report.json";
  r = Upload({"--report", report, folder, pictures.path() + "/elsewhere"});
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("Upload finished: 1 uploaded, 9 already uploaded, 0 failed"), std::string::npos)
      << Describe(r);
  const auto stored = sb.Store();
  ASSERT_EQ(stored.size(), 11u);
  EXPECT_EQ(test::ArrivalsByContent(stored)[HexHashOf(files[9])], 1);
  const std::string json = ReadAll(report);
  EXPECT_NE(json.find("\"uploaded\":1,\"already_uploaded\":9,\"failed\":0"), std::string::npos) << json;
  EXPECT_NE(json.find("\"path\":\"" + files[9] + "\",\"name\":\"trip-9.jpg\",\"outcome\":\"uploaded\""),
            std::string::npos)
      << json;
  EXPECT_EQ(json.find("\"outcome\":\"failed\""), std::string::npos) << json;

  // The record names every upload; a forgotten file is sent again.
  r = home.Run({"history", "--account", "Mine", "--folder", folder});
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("Flickr sandboxuser  Holidays  " + files[9]), std::string::npos) << Describe(r);
  r = home.Run({"history", "--forget", files[9]});
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  // Both of its uploads: before and after the edit.
  EXPECT_NE(r.out.find("Forgot 2 uploads"), std::string::npos) << Describe(r);
  r = Upload({files[9]});
  EXPECT_NE(r.out.find("Upload finished: 1 uploaded, 0 failed"), std::string::npos) << Describe(r);
  EXPECT_EQ(sb.Store().size(), 12u);
  // --again sends on purpose.
  r = Upload({"--again", files[8]});
  EXPECT_NE(r.out.find("Upload finished: 1 uploaded, 0 failed"), std::string::npos) << Describe(r);
  EXPECT_EQ(sb.Store().size(), 13u);
}

// A third of the uploads fail for a passing reason (or arrive with their answer lost): each file
// arrives exactly once and the report names no failure. A refusal is not tried again.
TEST_F(RecordRoad, PassingFailuresAreTriedAgainLastingOnesAreNot) {
  struct Case {
    const char* name;
    test::Fields rule;
    bool retried;  // false: found at the service instead of sent again
  };
  const Case cases[] = {
      {"429 with Retry-After", {{"mode", "http429"}, {"retry_after", "1"}}, true},
      {"503", {{"mode", "http503"}}, true},
      {"service unavailable", {{"mode", "error"}}, true},
      {"reset", {{"mode", "reset"}}, true},
      {"answer lost", {{"mode", "lost"}}, false},
  };
  int folder = 0;
  size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Fields rule = c.rule;
    rule.insert(rule.end(),
                {{"fail", "upload"}, {"share", "0.34"}, {"share_seed", std::to_string(++folder)}});
    sb.Control(rule);
    const std::vector<std::string> files = Pictures("round" + std::to_string(folder), 6);
    const std::string report = pictures.path() + "/report" + std::to_string(folder) + ".json";
    const CliResult r = Upload({"--report", report, pictures.path() + "/round" + std::to_string(folder)});
    sb.Control({{"fail", "upload"}, {"count", "0"}});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.out.find("Upload finished: 6 uploaded, 0 failed"), std::string::npos) << Describe(r);
    EXPECT_EQ(r.out.find("retrying round") != std::string::npos, c.retried) << Describe(r);
    const auto stored = sb.Store();
    EXPECT_EQ(stored.size(), before + 6);
    before = stored.size();
    const auto arrivals = test::ArrivalsByContent(stored);
    for (const auto& f : files)
      EXPECT_EQ(arrivals.count(HexHashOf(f)) ? arrivals.at(HexHashOf(f)) : 0, 1) << f;
    const std::string json = ReadAll(report);
    EXPECT_NE(json.find("\"failed\":0,"), std::string::npos) << json;
    EXPECT_EQ(json.find("\"outcome\":\"failed\""), std::string::npos) << json;
  }

  // Refused for good: one attempt per file, no retry line, the reason in the report.
  sb.Control({{"fail", "upload"},
              {"mode", "error"},
              {"code", "5"},
              {"msg", "Filetype was not recognised"},
              {"count", "-1"}});
  const int calls = RefusedUploads();
  const std::vector<std::string> files = Pictures("refused", 3);
  const std::string report = pictures.path() + "/refused.json";
  const CliResult r = Upload({"--report", report, pictures.path() + "/refused"});
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  EXPECT_NE(r.out.find("Upload finished: 0 uploaded, 3 failed"), std::string::npos) << Describe(r);
  EXPECT_EQ(r.out.find("retrying"), std::string::npos) << Describe(r);
  EXPECT_EQ(RefusedUploads() - calls, 3);
  const std::string json = ReadAll(report);
  EXPECT_NE(
      json.find(
          "\"outcome\":\"failed\",\"reason\":\"refused-0.jpg: (Flickr, 5 , Filetype was not recognised)"),
      std::string::npos)
      << json;
}

// kill -9 at random points of a run, 50 times, each time taken up again with --resume: every
// file is on the service exactly once, and the record holds each with the photo the service has.
TEST_F(RecordRoad, ARunKilledAtRandomPointsAndResumedSendsEachFileOnce) {
  constexpr int kKills = 50;
  const std::string folder = pictures.path() + "/killed";
  std::vector<std::string> files;
  // Each upload takes about a tenth of a second on this link, so that most kills fall inside
  // the file loop: at a file's start, while its bytes go, before its answer is on record.
  sb.Control({{"bandwidth", "6000"}});
  std::mt19937 random(20240501);
  std::uniform_int_distribution<int> delayMs(0, 800);
  int resumed = 0;
  for (int i = 0; i < kKills; ++i) {
    // A run left unfinished is taken up; once none is left, a few new pictures join the folder
    // and it is uploaded anew (what is on record is not sent again).
    const bool unfinished = !UploadRecord::Open(RecordFile())->UnfinishedRuns().empty();
    std::vector<std::string> words{"upload", "--resume"};
    if (unfinished) {
      ++resumed;
    } else {
      for (int n = 0; n < 3; ++n) {
        const std::string name = std::to_string(files.size());
        files.push_back(WritePicture(folder + "/killed-" + name + ".jpg", "killed" + name));
      }
      words = {"upload", "--account", "Mine", "--album", "Holidays", "--size", "original", folder};
    }
    auto cli = home.Start(words);
    // Every other kill falls anywhere from the start; the others inside the file loop, which
    // begins once the album is said.
    if (i % 2) cli->WaitForOut("To album:");
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random) / (i % 2 ? 1 : 2)));
    cli->Signal(SIGKILL);
    cli->Finish();
  }
  sb.Control({{"bandwidth", "0"}});
  // The last one to its end; a run that had finished before its kill leaves nothing to resume.
  CliResult r = home.Run({"upload", "--resume"});
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  r = home.Run({"upload", "--account", "Mine", "--album", "Holidays", "--size", "original", folder});
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(r.out.find("Upload finished: 0 uploaded, " + std::to_string(files.size()) +
                       " already uploaded, 0 failed"),
            std::string::npos)
      << Describe(r);
  EXPECT_GT(resumed, kKills / 4);

  const auto stored = sb.Store();
  const auto arrivals = test::ArrivalsByContent(stored);
  std::map<std::string, std::string> photoOfHash;
  for (const auto& p : stored) photoOfHash[p.sha256] = p.id;
  for (const auto& f : files) EXPECT_EQ(arrivals.count(HexHashOf(f)) ? arrivals.at(HexHashOf(f)) : 0, 1) << f;
  EXPECT_EQ(stored.size(), files.size());
  // Every photo in its album.
  for (const auto& p : stored) EXPECT_NE(p.albums, std::vector<std::string>{"default"}) << p.name;

  auto record = UploadRecord::Open(RecordFile());
  std::set<std::string> recordedPhotos;
  for (const UploadEntry& e : record->History()) {
    const std::string hash = HexOf(e.contentHash);
    ASSERT_TRUE(photoOfHash.count(hash)) << e.file.path;
    EXPECT_EQ(e.photoId, photoOfHash[hash]) << e.file.path;
    recordedPhotos.insert(e.photoId);
  }
  EXPECT_EQ(recordedPhotos.size(), files.size());
  EXPECT_TRUE(record->UnfinishedRuns().empty());
}

// Two processes upload into one record at once while a third reads it: nothing is lost, and a
// run afterwards finds every file of both.
TEST_F(RecordRoad, TwoProcessesUploadAndReadTheRecordAtOnce) {
  Pictures("left", 8);
  Pictures("right", 8);
  std::vector<CliResult> results(2);
  std::vector<std::thread> runs;
  for (int side = 0; side < 2; ++side)
    runs.emplace_back([&, side] { results[side] = Upload({pictures.path() + (side ? "/right" : "/left")}); });
  int reads = 0;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      const CliResult h = home.Run({"history"});
      EXPECT_EQ(h.exitCode, 0) << Describe(h);
      ++reads;
    }
  });
  for (auto& t : runs) t.join();
  done.store(true);
  reader.join();
  for (const CliResult& r : results) {
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.out.find("Upload finished: 8 uploaded, 0 failed"), std::string::npos) << Describe(r);
  }
  EXPECT_GT(reads, 0);
  const CliResult again = Upload({pictures.path() + "/left", pictures.path() + "/right"});
  EXPECT_NE(again.out.find("Upload finished: 0 uploaded, 16 already uploaded, 0 failed"), std::string::npos)
      << Describe(again);
  EXPECT_EQ(sb.Store().size(), 16u);
  EXPECT_EQ(UploadRecord::Open(RecordFile())->History().size(), 16u);
}

}  // namespace
}  // namespace skylift
