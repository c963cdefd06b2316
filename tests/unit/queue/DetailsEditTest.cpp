// The details pane's rules without a window: what several selected photos show, an edit laid on
// all of them, an emptied field giving the photo its own value back, and ids that are gone.
#include <gtest/gtest.h>

#include "queue/DetailsEdit.h"

namespace skylift {
namespace {

struct NoQuestions : QueueQuestions {
  ConflictReply AskConflict(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
};

FileQueue ThreePhotos() {
  FileQueue q([](const std::string&) { return true; });
  NoQuestions ask;
  for (const char* p : {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"}) q.AddFile(p, 2048, ask);
  return q;
}

TEST(DetailsEdit, SeveralPhotosTakeOneEditAndShowWhereTheyDiffer) {
  FileQueue q = ThreePhotos();
  const uint64_t a = q.Item(0).id, b = q.Item(1).id, c = q.Item(2).id;

  EditDetail(q, {a, b}, DetailField::Title, "Harbour");
  EditDetail(q, {a, b}, DetailField::Tags, "boats, blue hour, Boats");
  EditPrivacy(q, {a, b}, Privacy::Family);
  EXPECT_EQ(q.Item(0).edits, q.Item(1).edits);
  EXPECT_EQ(q.Item(0).edits.tags, (std::vector<std::string>{"boats", "blue hour"}));
  EXPECT_TRUE(q.Item(2).edits.Empty());

  const ShownDetails both = DetailsOf(q, {a, b});
  EXPECT_EQ(both.count, 2u);
  EXPECT_EQ(both.title.value, "Harbour");
  EXPECT_FALSE(both.title.differs);
  EXPECT_EQ(both.tags.value, "boats, blue hour");
  EXPECT_EQ(both.privacy, Privacy::Family);
  EXPECT_TRUE(both.path.empty()) << "several photos: no file of their own to read";

  // An edited photo and one left alone differ; fields neither edited do not.
  const ShownDetails mixed = DetailsOf(q, {b, c});
  EXPECT_TRUE(mixed.title.differs);
  EXPECT_EQ(mixed.title.value, "");
  EXPECT_TRUE(mixed.privacyDiffers);
  EXPECT_FALSE(mixed.description.differs);

  const ShownDetails one = DetailsOf(q, {c});
  EXPECT_EQ(one.path, "/p/c.jpg");
  EXPECT_EQ(one.fileName, "c.jpg");

  // Emptied, the photo's own value holds again; a photo removed meanwhile is passed over.
  q.RemoveAt(0);
  EditDetail(q, {a, b}, DetailField::Title, "");
  EditPrivacy(q, {a, b}, Privacy::AccountDefault);
  EXPECT_FALSE(q.Item(0).edits.title);
  EXPECT_FALSE(q.Item(0).edits.privacy);
  EXPECT_TRUE(q.Item(0).edits.tags);
  EXPECT_EQ(DetailsOf(q, {a}).count, 0u);
}

}  // namespace
}  // namespace skylift
