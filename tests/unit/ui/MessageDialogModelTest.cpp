#include "ui/MessageDialogModel.h"

#include <gtest/gtest.h>

namespace skylift {
namespace {

TEST(MessageDialogModel, PresetsGiveTheirButtonsInColumnOrder) {
  struct Case {
    int preset;
    std::vector<std::pair<std::string, int>> buttons;  // caption, result
  };
  const Case cases[] = {
      {1, {{"ALS_MESSAGE_BUTTON_OK", kMrOk}}},
      {2, {{"ALS_MESSAGE_BUTTON_OK", kMrOk}, {"ALS_MESSAGE_BUTTON_CANCEL", kMrCancel}}},
      {3, {{"ALS_MESSAGE_BUTTON_YES", kMrYes}, {"ALS_MESSAGE_BUTTON_NO", kMrNo}}},
      {22, {{"cap_to_continue", kMrYes}, {"ALS_MESSAGE_BUTTON_ABORT", kMrNo}}},
      {23, {{"ALS_TO_PROCESS", kMrYes}, {"ALS_MESSAGE_BUTTON_CANCEL", kMrCancel}}},
      // "Proceed" answers No and "Save" Yes: callers rely on that order.
      {24, {{"ALS_PROCEED", kMrNo}, {"ALS_SAVE", kMrYes}, {"ALS_MESSAGE_BUTTON_CANCEL", kMrCancel}}},
      {25, {{"ALS_NAVPANEL_DELETE_SELECTED", kMrYes}, {"ALS_MESSAGE_BUTTON_CANCEL", kMrNo}}},
      {0, {}},
      {4, {}},
      {99, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset);
    const MessageButtons b = MessageButtonPreset(static_cast<MessagePreset>(c.preset));
    ASSERT_EQ(b.size(), c.buttons.size());
    for (size_t i = 0; i < b.size(); ++i) {
      EXPECT_EQ(b[i].caption, c.buttons[i].first);
      EXPECT_EQ(b[i].modalResult, c.buttons[i].second);
      EXPECT_TRUE(b[i].hint.empty());
    }
  }
}

TEST(MessageDialogModel, CaptionsIconsAndCheckBoxesByKind) {
  EXPECT_EQ(MessageCaption("", MessageKind::Error), "ALS_ERROR");
  EXPECT_EQ(MessageCaption("", MessageKind::Question), "ALS_QUESTION");
  EXPECT_EQ(MessageCaption("", static_cast<MessageKind>(7)), "");
  EXPECT_EQ(MessageCaption("Skylift", MessageKind::Error), "Skylift");
  EXPECT_EQ(MessageIconName(MessageKind::Information), "Picture_message_2");
  EXPECT_EQ(MessageIconName(static_cast<MessageKind>(7)), "");

  EXPECT_FALSE(MessageCheckBoxFor(MessageCheckKind::None).visible);
  EXPECT_FALSE(MessageCheckBoxFor(static_cast<MessageCheckKind>(9)).visible);
  const MessageCheckBox dontShow = MessageCheckBoxFor(MessageCheckKind::DontShow);
  EXPECT_TRUE(dontShow.visible);
  EXPECT_FALSE(dontShow.checked);
  EXPECT_EQ(dontShow.caption, "ALS_MESSAGE_BUTTON_DONTSHOW");
  EXPECT_EQ(MessageCheckBoxFor(MessageCheckKind::ForOthers).caption, "ALS_THIS_ACTION_FOR_OTHER");
}

TEST(MessageDialogModel, DefaultButtonFallsBackToTheFirst) {
  EXPECT_EQ(DefaultButtonIndex(static_cast<DefaultButton>(2), 2), 1);
  EXPECT_EQ(DefaultButtonIndex(static_cast<DefaultButton>(5), 2), 0);
  EXPECT_EQ(DefaultButtonIndex(static_cast<DefaultButton>(0), 2), 0);
  EXPECT_EQ(DefaultButtonIndex(static_cast<DefaultButton>(-1), 3), 0);
  EXPECT_EQ(DefaultButtonIndex(static_cast<DefaultButton>(1), 0), 0);
}

TEST(MessageDialogModel, LayoutArithmetic) {
  EXPECT_EQ(MessageButtonWidth(28), 120);  // a short caption still gets 120 pixels
  EXPECT_EQ(MessageButtonWidth(100), 140 + 30);
  EXPECT_EQ(MessageButtonColumnWidth(120), 140);
  EXPECT_EQ(MessageButtonTop(0), 10);
  EXPECT_EQ(MessageButtonTop(2), 90);
  EXPECT_EQ(MessageButtonsBottom(1), 64);  // one button: the icon sets the height
  EXPECT_EQ(MessageButtonsBottom(3), 90 + 30 + 10);
  EXPECT_EQ(MessageMiddleHeight(64, 38), 64);  // a one-line text
  EXPECT_EQ(MessageMiddleHeight(64, 300), 300);
  EXPECT_EQ(MessageDialogWidth(400, 619, 400, 1920), 619);
  EXPECT_EQ(MessageDialogWidth(2000, 619, 400, 1000), 800);  // at most four fifths of the screen
}

TEST(MessageDialogModel, KeysAndNesting) {
  EXPECT_EQ(MessageKeyResult(MessageKey::Enter), kMrOk);
  EXPECT_EQ(MessageKeyResult(MessageKey::Escape), kMrCancel);
  EXPECT_EQ(MessageKeyResult(MessageKey::Close), kMrCancel);

  MessageDepth depth;
  const int outer = depth.Enter();
  const int inner = depth.Enter();
  EXPECT_TRUE(depth.IsInnermost(inner));
  EXPECT_FALSE(depth.IsInnermost(outer));
  depth.Leave();
  EXPECT_TRUE(depth.IsInnermost(outer));
  depth.Leave();
  depth.Leave();  // never below zero
  EXPECT_EQ(depth.Depth(), 0);
}

}  // namespace
}  // namespace skylift
