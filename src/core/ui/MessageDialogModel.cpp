#include "ui/MessageDialogModel.h"

#include <algorithm>
#include <cmath>

namespace skylift {

MessageButtons MessageButtonPreset(MessagePreset preset) {
  switch (preset) {
    case MessagePreset::Ok:
      return {{"ALS_MESSAGE_BUTTON_OK", "", 4, kMrOk}};
    case MessagePreset::OkCancel:
      return {{"ALS_MESSAGE_BUTTON_OK", "", 4, kMrOk}, {"ALS_MESSAGE_BUTTON_CANCEL", "", 1, kMrCancel}};
    case MessagePreset::YesNo:
      return {{"ALS_MESSAGE_BUTTON_YES", "", 4, kMrYes}, {"ALS_MESSAGE_BUTTON_NO", "", 1, kMrNo}};
    case MessagePreset::ContinueAbort:
      return {{"cap_to_continue", "", 15, kMrYes}, {"ALS_MESSAGE_BUTTON_ABORT", "", 16, kMrNo}};
    case MessagePreset::ProcessCancel:
      return {{"ALS_TO_PROCESS", "", 15, kMrYes}, {"ALS_MESSAGE_BUTTON_CANCEL", "", 1, kMrCancel}};
    case MessagePreset::ProceedSaveCancel:
      return {{"ALS_PROCEED", "", 4, kMrNo},
              {"ALS_SAVE", "", 5, kMrYes},
              {"ALS_MESSAGE_BUTTON_CANCEL", "", 1, kMrCancel}};
    case MessagePreset::DeleteCancel:
      return {{"ALS_NAVPANEL_DELETE_SELECTED", "", 26, kMrYes}, {"ALS_MESSAGE_BUTTON_CANCEL", "", 1, kMrNo}};
    default:
      return {};
  }
}

std::string_view DefaultCaptionKey(MessageKind kind) {
  switch (kind) {
    case MessageKind::Question:
      return "ALS_QUESTION";
    case MessageKind::Warning:
      return "ALS_WARNING";
    case MessageKind::Information:
      return "ALS_INFORMATION";
    case MessageKind::Error:
      return "ALS_ERROR";
    default:
      return {};
  }
}

std::string MessageCaption(std::string_view caption, MessageKind kind) {
  return std::string(caption.empty() ? DefaultCaptionKey(kind) : caption);
}

MessageCheckBox MessageCheckBoxFor(MessageCheckKind checkKind) {
  switch (checkKind) {
    case MessageCheckKind::DontShow:
      return {"ALS_MESSAGE_BUTTON_DONTSHOW", "", true, false};
    case MessageCheckKind::ForOthers:
      return {"ALS_THIS_ACTION_FOR_OTHER", "", true, false};
    default:
      return {};
  }
}

std::string MessageIconName(MessageKind kind) {
  if (kind < MessageKind::Question || kind > MessageKind::Error) return {};
  return "Picture_message_" + std::to_string(static_cast<int>(kind));
}

std::string ButtonPictureName(int32_t picture) { return "Picture_" + std::to_string(picture); }

int DefaultButtonIndex(DefaultButton defaultButton, size_t buttonCount) {
  const int number = static_cast<int>(defaultButton);
  return number >= 1 && static_cast<size_t>(number) <= buttonCount ? number - 1 : 0;
}

int MessageButtonWidth(int widestCaption) {
  const int w = static_cast<int>(std::lround(widestCaption * 1.4)) + kMsgButtonHeight;
  return std::max(w, kMsgMinButtonWidth);
}

int MessageButtonColumnWidth(int buttonWidth) { return buttonWidth + kMsgButtonLeft + 8; }

int MessageButtonTop(int index) { return index * (kMsgButtonHeight + kMsgButtonGap) + kMsgButtonGap; }

int MessageButtonsBottom(size_t buttonCount) {
  if (buttonCount == 0) return kMsgIconBottom;
  const int last = MessageButtonTop(static_cast<int>(buttonCount) - 1);
  return std::max(last + kMsgButtonHeight + kMsgButtonGap, kMsgIconBottom);
}

int MessageMiddleHeight(int buttonsBottom, int textBottom) { return std::max(buttonsBottom, textBottom); }

int MessageDialogWidth(int labelWidth, int dialogWidth, int textPanelWidth, int screenWidth) {
  return std::min(labelWidth + dialogWidth - textPanelWidth, static_cast<int>(0.8 * screenWidth));
}

int MessageKeyResult(MessageKey key) { return key == MessageKey::Enter ? kMrOk : kMrCancel; }

}  // namespace skylift
