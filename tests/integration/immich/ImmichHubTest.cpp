// An Immich account through the hub against the sandbox, in both API generations: the account
// made with a good key and refused with one that lacks a permission, runs into a new and an
// existing album, a second run that sends no file bytes, several files side by side with their
// album additions in one call, and a proxy's refusals reported with their meaning.
#include <algorithm>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <random>

#include "Sandbox.h"
#include "TempDir.h"
#include "accounts/AccountEditor.h"
#include "accounts/ImmichSession.h"
#include "accounts/ServiceHub.h"
#include "queue/UploadRun.h"
#include "settings/LanguageTables.h"
#include "settings/TextCipher.h"

namespace skylift {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kKey = "sandbox-immich-key";
constexpr const char* kAllButUpload = "user.read,album.read,album.create,albumAsset.create";

struct NoPrompts : HubPrompts {
  void BrowserPrompt(const std::string&) override { ADD_FAILURE() << "Immich needs no browser"; }
};

struct QuietView : UploadView {
  void ShowStatus(StatusPanel, const std::string&) override {}
  void ShowError(const std::string& text) override { errors.push_back(text); }
  std::vector<std::string> errors;
};

struct Keep : QueueQuestions {
  ConflictReply AskConflict(const std::string&, const std::string&, const std::string&) override {
    return {ConflictAnswer::SaveBoth, false};
  }
};

class ImmichHub : public ::testing::TestWithParam<int> {
 protected:
  ImmichHub() : sb({"--immich-api", std::to_string(GetParam())}) {
    SetProcessCipher("immich hub test", 1000);
    MakeHub();
  }

  void MakeHub() {
    hub.reset();
    ServiceConfig cfg = test::SandboxConfig(sb);
    hub = std::make_unique<ServiceHub>(cfg, prompts, nullptr, dir.file("skylift.dat"));
  }

  AccountForm Form(const std::string& key, const std::string& name = "Home") const {
    AccountForm f;
    f.name = name;
    f.service = ServiceKind::Immich;
    f.server = sb.url("immich");
    f.apiKey = key;
    return f;
  }

  std::string MakeKey(const std::string& permissions) {
    return test::ParseFlatJson(sb.Control({{"service", "immich"}, {"key", ""}, {"permissions", permissions}}))
        .at("key");
  }
  std::string MakeAlbum(const std::string& name) {
    return test::ParseFlatJson(sb.Control({{"service", "immich"}, {"album", name}})).at("id");
  }
  std::vector<std::string> AlbumAssets(const std::string& id) {
    const std::string list =
        test::ParseFlatJson(sb.Control({{"service", "immich"}, {"album_info", id}})).at("assets");
    std::vector<std::string> ids;
    for (size_t start = 0; start < list.size();) {
      const size_t comma = list.find(',', start);
      ids.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      start = comma == std::string::npos ? list.size() : comma + 1;
    }
    std::sort(ids.begin(), ids.end());  // which asset went in first does not matter
    return ids;
  }
  // What the sandbox received since the last call: uploads, bytes of files, bulk checks.
  Json Uploads() { return Json::parse(sb.Control({{"service", "immich"}, {"uploads", "clear"}})); }

  std::vector<std::string> Photos(size_t n, unsigned seed) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < n; ++i) {
      std::mt19937 gen(seed + static_cast<unsigned>(i));
      std::string bytes("\xff\xd8\xff\xe0", 4);
      while (bytes.size() < 64 * 1024) bytes += static_cast<char>(gen());
      paths.push_back(dir.write("IMG_" + std::to_string(seed * 100 + i) + ".jpg", bytes));
    }
    return paths;
  }

  UploadResult RunInto(const std::vector<std::string>& paths, const std::string& album) {
    FileQueue queue;
    Keep keep;
    for (const auto& p : paths) queue.AddFile(p, 1, keep);
    QuietView view;
    UploadRun run(queue, *hub, view);
    UploadOptions options;
    options.sizeChoice = 0;
    options.albumName = album;
    options.jobs = 1;
    hub->ClearLog();
    UploadResult r = run.Run(options);
    EXPECT_TRUE(view.errors.empty()) << view.errors.front();
    return r;
  }

  void AddAccount() {
    const ConfirmOutcome out = ConfirmAccount(*hub, Form(kKey));
    ASSERT_EQ(out.kind, ConfirmOutcome::Kind::Accepted) << out.message;
  }

  test::Sandbox sb;
  test::TempDir dir;
  NoPrompts prompts;
  std::unique_ptr<ServiceHub> hub;
};

TEST_P(ImmichHub, TheAccountNeedsAKeyWithEveryPermissionItUses) {
  const std::string album = MakeAlbum("Trips");
  AddAccount();
  Account a;
  hub->GetCurrentAccount(a);
  EXPECT_EQ(a.service, ServiceKind::Immich);
  EXPECT_EQ(a.userName, "Sandbox User");
  EXPECT_EQ(a.email, "sandboxuser@sandbox.invalid");
  EXPECT_FALSE(a.sessionId.empty());
  EXPECT_EQ(a.password, kKey);
  EXPECT_EQ(a.server, sb.url("immich"));
  EXPECT_EQ(a.albums, (std::vector<std::string>{"Trips=" + album}));

  struct Case {
    std::string key;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {MakeKey(kAllButUpload), {Lang("ALS_SIGN_IN_REFUSED"), "asset.upload"}},
      {MakeKey("asset.upload,album.read"), {"user.read", "album.create", "albumAsset.create"}},
      {"a-key-nobody-made", {Lang("ALS_SIGN_IN_REFUSED"), "refused"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const ConfirmOutcome out = ConfirmAccount(*hub, Form(c.key, "Other"));
    EXPECT_EQ(out.kind, ConfirmOutcome::Kind::LogInFailed);
    for (const auto& part : c.says) EXPECT_NE(out.message.find(part), std::string::npos) << out.message;
    EXPECT_EQ(out.message.find(c.key), std::string::npos) << "the key is never shown";
  }
  EXPECT_EQ(hub->Accounts().Count(), 1);

  // Stored and read back by a fresh hub, which finds the session good.
  ASSERT_TRUE(hub->SaveAccounts().ok);
  MakeHub();
  ASSERT_EQ(hub->Accounts().Count(), 1);
  hub->Accounts().SetCurrentIndex(0);
  hub->GetCurrentAccount(a);
  EXPECT_TRUE(hub->CheckAccountSession(a)) << JoinLog(hub->ErrorLog());
}

// Runs into an existing album and a new one; the second run of the same files sends no file
// bytes and still puts every file into the album it names.
TEST_P(ImmichHub, RunsIntoAlbumsAndASecondRunSendsNoBytes) {
  const std::string trips = MakeAlbum("Trips");
  AddAccount();
  const std::vector<std::string> paths = Photos(5, 1);
  Uploads();
  UploadResult r = RunInto(paths, "Trips");
  EXPECT_EQ(r.uploaded, 5);
  EXPECT_EQ(r.failed, 0);
  Json got = Uploads();
  EXPECT_EQ(got["created"], 5);
  EXPECT_EQ(got["checks"], 1) << "one bulk check for the run";
  EXPECT_EQ(AlbumAssets(trips).size(), 5u);

  const std::string name = hub->CreateAlbum("New one");
  EXPECT_EQ(name, "New one");
  const std::string created = hub->AlbumIdOf("New one");
  ASSERT_FALSE(created.empty());
  r = RunInto(paths, "New one");
  EXPECT_EQ(r.uploaded, 0);
  EXPECT_EQ(r.alreadyUploaded, 5) << "on the server already";
  got = Uploads();
  EXPECT_EQ(got["fileBytes"], 0) << got.dump();
  EXPECT_EQ(got["uploads"], 0) << got.dump();
  EXPECT_EQ(got["checks"], 1);
  EXPECT_EQ(AlbumAssets(created), AlbumAssets(trips));

  // A fresh process knows the files by the checksums kept beside the account file.
  ASSERT_TRUE(hub->SaveAccounts().ok);
  EXPECT_TRUE(fs::exists(ImmichChecksumStorePath(dir.file("skylift.dat"))));
  MakeHub();
  hub->Accounts().SetCurrentIndex(0);
  r = RunInto(paths, "Trips");
  EXPECT_EQ(r.alreadyUploaded, 5);
  got = Uploads();
  EXPECT_EQ(got["fileBytes"], 0);
  EXPECT_EQ(got["checkedFiles"], 5);
}

// Several files side by side (the session's own road): the bulk check spares the known ones,
// the album additions of what one Collect hands back go in one call, and a failure is that file's.
TEST_P(ImmichHub, FilesGoUpSideBySideAndJoinTheAlbumTogether) {
  const std::string album = MakeAlbum("Side");
  AddAccount();
  ServiceSession* s = hub->Session(ServiceKind::Immich);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->MaxInFlight(), 3u);
  const std::vector<std::string> known = Photos(2, 7);
  RunInto(known, "");
  const std::vector<std::string> fresh = Photos(6, 10);
  std::vector<std::string> all = known;
  all.insert(all.end(), fresh.begin(), fresh.end());
  Uploads();

  const std::vector<std::optional<UploadReceipt>> found = s->FindKnownFiles(all);
  ASSERT_EQ(found.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(found[i].has_value(), i < known.size()) << i;
  sb.Control(
      {{"service", "immich"}, {"fail", "upload"}, {"mode", "error"}, {"code", "413"}, {"style", "proxy"}});
  for (size_t i = 0; i < all.size(); ++i) {
    UploadRequest r = FileToSend(all[i], fs::path(all[i]).filename().string());
    r.albumId = album;
    s->Submit(i, r);
  }
  std::map<uint64_t, UploadReceipt> receipts;
  for (auto& [ticket, receipt] : s->Collect(true)) receipts[ticket] = receipt;
  ASSERT_EQ(receipts.size(), all.size());
  int failed = 0;
  for (const auto& [ticket, receipt] : receipts) {
    if (!receipt.stored) {
      ++failed;
      EXPECT_NE(receipt.error.find("raise its body-size limit"), std::string::npos) << receipt.error;
      continue;
    }
    EXPECT_EQ(receipt.alreadyThere, ticket < known.size());
  }
  EXPECT_EQ(failed, 1);
  const Json got = Uploads();
  EXPECT_EQ(got["checks"], 1);
  EXPECT_EQ(got["created"], 5);
  EXPECT_EQ(AlbumAssets(album).size(), all.size() - 1);
}

// A proxy's refusals reach the run's error log with what they mean for the user.
TEST_P(ImmichHub, ProxyRefusalsAreReportedWithTheirMeaning) {
  AddAccount();
  struct Case {
    test::Fields rule;
    const char* says;
  };
  const Case cases[] = {
      {{{"fail", "upload"}, {"mode", "error"}, {"code", "413"}, {"style", "proxy"}},
       "the server's proxy refused a file of this size: raise its body-size limit"},
      {{{"fail", "upload"}, {"mode", "html"}}, "it is a web page"},
  };
  unsigned seed = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    test::Fields rule = c.rule;
    rule.emplace_back("service", "immich");
    sb.Control(rule);
    const UploadResult r = RunInto(Photos(1, seed++), "");
    EXPECT_EQ(r.failed, 1);
    const std::string log = JoinLog(hub->ErrorLog());
    EXPECT_NE(log.find(c.says), std::string::npos) << log;
    // The service's line (other lines, such as a metadata warning, may come before it).
    for (const std::string& line : hub->ErrorLog()) {
      if (line.find(c.says) != std::string::npos) {
        EXPECT_EQ(line.rfind("(Immich", 0), 0u) << line;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ApiGenerations, ImmichHub, ::testing::Values(2, 3),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return "v" + std::to_string(p.param);
                         });

}  // namespace
}  // namespace skylift
