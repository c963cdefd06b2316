// skylift-cli processes that use the account file at the same time: each keeps the others'
// changes. Flickr accounts, since their log-in needs no password and the sandbox approves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <thread>

#include "CliProcess.h"
#include "Sandbox.h"
#include "TempDir.h"
#include "accounts/AccountList.h"

namespace skylift {
namespace {

using test::CliHome;
using test::CliResult;
using test::Sandbox;

std::string Describe(const std::vector<std::string>& words, const CliResult& r) {
  std::string cmd;
  for (const auto& w : words) cmd += " " + w;
  return "skylift-cli" + cmd + ": exit " + std::to_string(r.exitCode) + "\n--- stdout\n" + r.out +
         "--- stderr\n" + r.err;
}

std::vector<std::string> AddWords(const std::string& name) {
  return {"accounts", "add", "--service", "flickr", "--name", name, "--yes"};
}

// The accounts in the file, read as the program reads it (names are stored plain).
std::unique_ptr<AccountList> AccountsIn(const CliHome& home) {
  auto list = std::make_unique<AccountList>(home.accountFile());
  const AccountFileLoad r = list->LoadFromFile();
  EXPECT_EQ(r.status, AccountFileLoad::Status::Ok) << r.message;
  return list;
}

// Two processes, each 50 rounds of add, rename and (every other round) delete of its own
// accounts, side by side. Each command must find every change made before it, by either side.
TEST(CliSharing, TwoProcessesAddEditAndDeleteWithoutLosingAChange) {
  test::TempDir data;
  Sandbox sb({"--approve-all", "--data", data.path()});
  CliHome home(sb);
  constexpr int kRounds = 50;
  const std::vector<std::string> sides{"A", "B"};

  std::vector<std::vector<std::string>> failures(sides.size());
  std::vector<std::thread> workers;
  for (size_t w = 0; w < sides.size(); ++w) {
    workers.emplace_back([&, w] {
      const auto step = [&](const std::vector<std::string>& words) {
        const CliResult r = home.Run(words);
        if (r.exitCode != 0) failures[w].push_back(Describe(words, r));
      };
      for (int i = 0; i < kRounds; ++i) {
        const std::string name = sides[w] + "-" + std::to_string(i);
        step(AddWords(name));
        step({"accounts", "edit", name, "--name", name + "-e", "--yes"});
        if (i % 2 == 1) step({"accounts", "delete", name + "-e"});
      }
    });
  }
  for (auto& t : workers) t.join();
  for (const auto& f : failures)
    for (const auto& text : f) ADD_FAILURE() << text;

  const auto list = AccountsIn(home);
  int checked = 0, wrong = 0;
  for (const auto& side : sides) {
    for (int i = 0; i < kRounds; ++i) {
      const std::string name = side + "-" + std::to_string(i);
      const bool kept = i % 2 == 0;
      checked += 2;
      if ((list->IndexOf(name + "-e") >= 0) != kept) {
        ++wrong;
        ADD_FAILURE() << name << "-e should " << (kept ? "" : "not ") << "be in the file";
      }
      if (list->IndexOf(name) >= 0) {
        ++wrong;
        ADD_FAILURE() << name << " should have been renamed";
      }
    }
  }
  EXPECT_EQ(list->Count(), kRounds);  // 25 kept by each side, nothing else
  std::cout << "[ figures  ] " << sides.size() << " processes x " << kRounds
            << " rounds of add/edit/delete; names checked: " << checked << ", wrong: " << wrong
            << ", accounts in the file: " << list->Count() << "\n";
}

// An upload whose transfer hangs while another process adds an account: when the upload ends
// and stores its own change (the album list it refreshed), the added account is still there.
TEST(CliSharing, AnUploadUnderWayKeepsAnAccountAddedMeanwhile) {
  test::TempDir data;
  Sandbox sb({"--approve-all", "--data", data.path()});
  // The transfer is cut when the sandbox stops: its retries need not wait long for the end.
  CliHome home(sb, "", "[network]\nretry_delay_ms = 10\n");
  CliResult r = home.Run(AddWords("Mine"));
  ASSERT_EQ(r.exitCode, 0) << Describe(AddWords("Mine"), r);
  const size_t albumsBefore = AccountsIn(home)->At(0).albums.size();

  // A new album on the service: the upload's refreshed album list differs from the stored one.
  sb.Control({{"photoset", "Fresh"}, {"user", "sandboxuser"}});
  sb.Control({{"fail", "upload"}, {"mode", "hang"}, {"count", "-1"}});
  auto upload = home.Start({"upload", "--account", "Mine", "--album", "Fresh", "--size", "640",
                            std::string(SKYLIFT_SOURCE_DIR) + "/samples/meadow-1200x800.jpg"});
  ASSERT_TRUE(upload->WaitForOut("To album: Fresh\n")) << upload->out() << upload->err();

  r = home.Run(AddWords("DuringUpload"));
  ASSERT_EQ(r.exitCode, 0) << Describe(AddWords("DuringUpload"), r);
  EXPECT_EQ(sb.Stop(), 0);  // the hanging transfer lets go: the upload fails and the run ends
  const CliResult up = upload->Finish();
  EXPECT_NE(up.out.find("Upload finished: 0 uploaded, 1 failed"), std::string::npos) << up.out << up.err;

  const auto list = AccountsIn(home);
  std::vector<std::string> names;
  for (int i = 0; i < list->Count(); ++i) names.push_back(list->At(i).name);
  EXPECT_EQ(names, (std::vector<std::string>{"Mine", "DuringUpload"}));
  const int mine = list->IndexOf("Mine");
  ASSERT_GE(mine, 0);
  const auto& albums = list->At(mine).albums;
  EXPECT_EQ(albums.size(), albumsBefore + 1);
  EXPECT_TRUE(std::any_of(albums.begin(), albums.end(),
                          [](const std::string& a) { return a.rfind("Fresh=", 0) == 0; }));
  std::cout << "[ figures  ] accounts after the upload ended: " << names.size() << " (";
  for (size_t i = 0; i < names.size(); ++i) std::cout << (i ? ", " : "") << names[i];
  std::cout << "); Mine's albums " << albumsBefore << " -> " << albums.size() << "\n";
}

}  // namespace
}  // namespace skylift
