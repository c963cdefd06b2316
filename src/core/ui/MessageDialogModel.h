#pragma once
// What the program's message dialog shows and how it sizes itself: button presets, default
// captions per kind, the check box, the default-button rule and the layout arithmetic. The
// window draws it; everything here is testable without one.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace skylift {

enum class MessageKind : uint8_t { Question = 0, Warning = 1, Information = 2, Error = 3 };
enum class MessageCheckKind : uint8_t { None = 0, DontShow = 1, ForOthers = 2 };

// The button sets the dialog offers; the numbers are the ones callers used to pass.
enum class MessagePreset {
  Ok = 1,
  OkCancel = 2,
  YesNo = 3,
  ContinueAbort = 22,
  ProcessCancel = 23,
  ProceedSaveCancel = 24,
  DeleteCancel = 25
};
// Which button is the default, counted from the top.
enum class DefaultButton { First = 1, Second = 2, Third = 3 };

// Modal results.
inline constexpr int kMrNone = 0, kMrOk = 1, kMrCancel = 2, kMrRetry = 4, kMrYes = 6, kMrNo = 7;

struct MessageButton {
  std::string caption;  // a key or a text, shown through LangCap
  std::string hint;
  int32_t picture = 0;  // N of "Picture_" N
  int32_t modalResult = kMrNone;
};
using MessageButtons = std::vector<MessageButton>;

struct MessageCheckBox {
  std::string caption;
  std::string hint;
  bool visible = false;
  bool checked = false;
};

// The buttons of a preset, top first; a value outside the enumeration gives none.
MessageButtons MessageButtonPreset(MessagePreset preset);
// "ALS_QUESTION" .. "ALS_ERROR" for the four kinds, empty for any other value.
std::string_view DefaultCaptionKey(MessageKind kind);
// The caption to look up: the caller's one, or the kind's default when it is empty.
std::string MessageCaption(std::string_view caption, MessageKind kind);
// The check box of a check kind; invisible for MessageCheckKind::None and unknown kinds.
MessageCheckBox MessageCheckBoxFor(MessageCheckKind checkKind);
// The picture name of a kind's icon ("Picture_message_" K), empty for kinds without an icon.
std::string MessageIconName(MessageKind kind);
// The button picture's base name, "Picture_" N.
std::string ButtonPictureName(int32_t picture);

// 0-based index of the default button: DefaultButton - 1 when it names a button, else 0.
int DefaultButtonIndex(DefaultButton defaultButton, size_t buttonCount);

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
// The height the button column needs (buttonsBottom_).
int MessageButtonsBottom(size_t buttonCount);
// The middle area's height: the larger of the button column and the text with its margins.
int MessageMiddleHeight(int buttonsBottom, int textBottom);
// The dialog's width: label width plus the dialog's frame around the text, at most 0.8 of the screen.
int MessageDialogWidth(int labelWidth, int dialogWidth, int textPanelWidth, int screenWidth);

// Keys and the window's close button.
enum class MessageKey { Enter, Escape, Close };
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
