// Hand-off files reaching the window: applied and queued only once no hub job is about, each
// with its own files, and anything that is not a hand-off file left alone.
#include "session/HandOffSession.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "FakeDispatcher.h"
#include "TempDir.h"
#include "session/AddingSession.h"
#include "session/HubJobs.h"
#include "text/StrUtil.h"

namespace skylift {
namespace {

namespace fs = std::filesystem;

bool ByExtension(const std::string& path) { return EndsWithText(path, ".jpg"); }

struct NoQuestions : QueueQuestions {
  ConflictReply AskConflict(const std::string&, const std::string&, const std::string&) override {
    return {ConflictAnswer::SaveBoth, false};
  }
};

class HandOffSessionTest : public testing::Test {
 protected:
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& it : queue.Items()) out.push_back(it.displayName);
    return out;
  }
  // Runs the owner's side until every adding operation has ended.
  void Settle() {
    for (;;) {
      owner.RunAll();
      if (!adding.Busy()) return;
      owner.WaitForPost();
    }
  }
  std::string HandOffFile(const std::string& name, const std::string& language,
                          const std::vector<std::string>& files) {
    std::string text = "[VIEWER]\nLanguage=" + language + "\n[FILES]\n";
    for (size_t i = 0; i < files.size(); ++i) text += std::to_string(i + 1) + "=" + files[i] + "|1\n";
    return dir.write(name, text);
  }

  test::TempDir dir;
  test::FakeDispatcher owner;
  FileQueue queue{ByExtension};
  NoQuestions ask;
  AddingListener listener;
  HubJobs jobs{owner};
  AddingSession adding{queue, ask, owner, listener, ByExtension};
  HandOffSession handOffs{jobs, adding};
};

// Two hand-offs arrive while a job writes the account list: neither is applied before the
// job's end reaches the owner, and then each brings its own files, in the order they came.
TEST_F(HandOffSessionTest, HandOffsDuringAJobWaitForItsEndAndKeepTheirOwnFiles) {
  const std::string a = dir.write("a.jpg", "x"), b = dir.write("b.jpg", "x");
  std::promise<void> go;
  std::shared_future<void> release = go.get_future().share();
  jobs.Run([release] {
    release.wait();
    return std::function<void()>();
  });
  std::vector<std::string> applied;
  auto apply = [&](const HandOffChoice& c) { applied.push_back(c.language); };
  const std::string first = HandOffFile("Open_Viewer.tmp", "Deutsch", {a});
  EXPECT_EQ(handOffs.Arrived(first, apply), "");
  EXPECT_FALSE(fs::exists(first));  // read at once, so the sender may write the next one
  EXPECT_EQ(handOffs.Arrived(HandOffFile("Open_Viewer.tmp", "English", {b}), apply), "");
  owner.RunAll();
  EXPECT_TRUE(applied.empty());
  EXPECT_TRUE(Names().empty());

  go.set_value();
  owner.WaitForPost();
  Settle();
  EXPECT_EQ(applied, (std::vector<std::string>{"Deutsch", "English"}));
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

// A path handed over that is no hand-off file is refused with the reason and left as it is;
// nothing is applied.
TEST_F(HandOffSessionTest, WhatIsNoHandOffFileIsLeftAlone) {
  struct Case {
    const char* what;
    std::string path;
    bool reported;
  } cases[] = {
      {"a photo", dir.write("holiday.jpg", "\xFF\xD8 a photo"), true},
      {"a profile file of another program", dir.write("Open_Viewer.tmp", "[OTHER]\nLanguage=Deutsch\n"),
       true},
      {"nothing", dir.file("missing.tmp"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool applied = false;
    const std::string problem = handOffs.Arrived(c.path, [&](const HandOffChoice&) { applied = true; });
    EXPECT_EQ(!problem.empty(), c.reported) << problem;
    EXPECT_EQ(fs::exists(c.path), c.reported);
    Settle();
    EXPECT_FALSE(applied);
  }
  EXPECT_TRUE(Names().empty());
}

// The start's hand-off file decides the language and is read once; its files are queued with
// the start's own when the window shows.
TEST_F(HandOffSessionTest, TheStartsHandOffFileIsQueuedWithTheStartsFiles) {
  const std::string a = dir.write("a.jpg", "x"), b = dir.write("b.jpg", "x");
  std::string problem;
  const HandOffChoice start =
      handOffs.AtStart({"COPEN", HandOffFile("Open_Viewer.tmp", "Deutsch", {a})}, problem);
  EXPECT_TRUE(start.loaded);
  EXPECT_EQ(start.language, "Deutsch");
  EXPECT_EQ(problem, "");
  handOffs.QueueStartFiles({b});
  Settle();
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.jpg", "b.jpg"}));

  const std::string photo = dir.write("photo.jpg", "\xFF\xD8");
  EXPECT_FALSE(handOffs.AtStart({"COPEN", photo}, problem).loaded);
  EXPECT_NE(problem.find(photo + ": not a hand-off file"), std::string::npos) << problem;
  EXPECT_TRUE(fs::exists(photo));
}

}  // namespace
}  // namespace skylift
