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
    const TMsgButtons b = MessageButtonPreset(c.preset);
    ASSERT_EQ(b.size(), c.buttons.size());
    for (size_t i = 0; i < b.size(); ++i) {
      EXPECT_EQ(b[i].Caption, c.buttons[i].first);
      EXPECT_EQ(b[i].ModalResult, c.buttons[i].second);
      EXPECT_TRUE(b[i].Hint.empty());
    }
  }
}

TEST(MessageDialogModel, CaptionsIconsAndCheckBoxesByKind) {
  EXPECT_EQ(MessageCaption("", mkError), "ALS_ERROR");
  EXPECT_EQ(MessageCaption("", mkQuestion), "ALS_QUESTION");
  EXPECT_EQ(MessageCaption("", 7), "");
  EXPECT_EQ(MessageCaption("Skylift", mkError), "Skylift");
  EXPECT_EQ(MessageIconName(mkInformation), "Picture_message_2");
  EXPECT_EQ(MessageIconName(7), "");

  EXPECT_FALSE(MessageCheckBox(ckNone).Visible);
  EXPECT_FALSE(MessageCheckBox(9).Visible);
  const TMsgCheckBox dontShow = MessageCheckBox(ckDontShow);
  EXPECT_TRUE(dontShow.Visible);
  EXPECT_FALSE(dontShow.Checked);
  EXPECT_EQ(dontShow.Caption, "ALS_MESSAGE_BUTTON_DONTSHOW");
  EXPECT_EQ(MessageCheckBox(ckForOthers).Caption, "ALS_THIS_ACTION_FOR_OTHER");
}

TEST(MessageDialogModel, DefaultButtonFallsBackToTheFirst) {
  EXPECT_EQ(DefaultButtonIndex(2, 2), 1);
  EXPECT_EQ(DefaultButtonIndex(5, 2), 0);
  EXPECT_EQ(DefaultButtonIndex(0, 2), 0);
  EXPECT_EQ(DefaultButtonIndex(-1, 3), 0);
  EXPECT_EQ(DefaultButtonIndex(1, 0), 0);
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
  EXPECT_EQ(MessageKeyResult(MessageKey::kEnter), kMrOk);
  EXPECT_EQ(MessageKeyResult(MessageKey::kEscape), kMrCancel);
  EXPECT_EQ(MessageKeyResult(MessageKey::kClose), kMrCancel);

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
