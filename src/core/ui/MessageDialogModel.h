#pragma once
// What the program's message dialog shows and how it sizes itself: button presets, default
// captions per kind, the check box, the default-button rule and the layout arithmetic. The
// window draws it; everything here is testable without one.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace skylift {

enum TMsgKind : uint8_t { mkQuestion = 0, mkWarning = 1, mkInformation = 2, mkError = 3 };
enum TMsgCheckKind : uint8_t { ckNone = 0, ckDontShow = 1, ckForOthers = 2 };

// Modal results.
inline constexpr int kMrNone = 0, kMrOk = 1, kMrCancel = 2, kMrRetry = 4, kMrYes = 6, kMrNo = 7;

struct TMsgButton {
  std::string Caption;  // a key or a text, shown through LangCap
  std::string Hint;
  int32_t Picture = 0;  // N of "Picture_" N
  int32_t ModalResult = kMrNone;
};
using TMsgButtons = std::vector<TMsgButton>;

struct TMsgCheckBox {
  std::string Caption;
  std::string Hint;
  bool Visible = false;
  bool Checked = false;
};

// The buttons of a preset (1, 2, 3, 22..25), top first; any other number gives none.
TMsgButtons MessageButtonPreset(int preset);
// "ALS_QUESTION" .. "ALS_ERROR" for kinds 0..3, empty for any other kind.
std::string_view DefaultCaptionKey(int kind);
// The caption to look up: the caller's one, or the kind's default when it is empty.
std::string MessageCaption(std::string_view caption, int kind);
// The check box of a check kind; invisible for ckNone and unknown kinds.
TMsgCheckBox MessageCheckBox(int checkKind);
// The picture name of a kind's icon ("Picture_message_" K), empty for kinds without an icon.
std::string MessageIconName(int kind);
// The button picture's base name, "Picture_" N.
std::string ButtonPictureName(int32_t picture);

// 0-based index of the default button: DefaultButton - 1 when it names a button, else 0.
int DefaultButtonIndex(int defaultButton, size_t buttonCount);

// Layout, in pixels.
inline constexpr int kMsgButtonHeight = 30;
inline constexpr int kMsgButtonGap = 10;
inline constexpr int kMsgButtonLeft = 12;
inline constexpr int kMsgMinButtonWidth = 120;
inline constexpr int kMsgIconBottom = 64;  // twice the icon button's top (5) plus its height (54)

// Width of every button from the widest caption's text width.
int MessageButtonWidth(int widestCaption);
// Width of the button column.
int MessageButtonColumnWidth(int buttonWidth);
// Top of button I.
int MessageButtonTop(int index);
// The height the button column needs (FButtonsBottom).
int MessageButtonsBottom(size_t buttonCount);
// The middle area's height: the larger of the button column and the text with its margins.
int MessageMiddleHeight(int buttonsBottom, int textBottom);
// The dialog's width: label width plus the dialog's frame around the text, at most 0.8 of the screen.
int MessageDialogWidth(int labelWidth, int dialogWidth, int textPanelWidth, int screenWidth);

// Keys and the window's close button.
enum class MessageKey { kEnter, kEscape, kClose };
int MessageKeyResult(MessageKey key);

// The open message dialogs, so that only the innermost of nested ones raises itself. One per
// program, user-interface thread only.
class MessageDepth {
 public:
  // Opens a level and returns its tag.
  int Enter() { return ++depth_; }
  void Leave() {
    if (depth_ > 0) --depth_;
  }
  int Depth() const { return depth_; }
  bool IsInnermost(int tag) const { return tag == depth_; }

 private:
  int depth_ = 0;
};

}  // namespace skylift
