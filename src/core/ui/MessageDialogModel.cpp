#include "ui/MessageDialogModel.h"

#include <algorithm>
#include <cmath>

namespace skylift {

TMsgButtons MessageButtonPreset(int preset) {
  switch (preset) {
    case 1:
      return {{"ALS_MESSAGE_BUTTON_OK", "", 4, kMrOk}};
    case 2:
      return {{"ALS_MESSAGE_BUTTON_OK", "", 4, kMrOk}, {"ALS_MESSAGE_BUTTON_CANCEL", "", 1, kMrCancel}};
    case 3:
      return {{"ALS_MESSAGE_BUTTON_YES", "", 4, kMrYes}, {"ALS_MESSAGE_BUTTON_NO", "", 1, kMrNo}};
    case 22:
      return {{"cap_to_continue", "", 15, kMrYes}, {"ALS_MESSAGE_BUTTON_ABORT", "", 16, kMrNo}};
    case 23:
      return {{"ALS_TO_PROCESS", "", 15, kMrYes}, {"ALS_MESSAGE_BUTTON_CANCEL", "", 1, kMrCancel}};
    case 24:
      return {{"ALS_PROCEED", "", 4, kMrNo},
              {"ALS_SAVE", "", 5, kMrYes},
              {"ALS_MESSAGE_BUTTON_CANCEL", "", 1, kMrCancel}};
    case 25:
      return {{"ALS_NAVPANEL_DELETE_SELECTED", "", 26, kMrYes}, {"ALS_MESSAGE_BUTTON_CANCEL", "", 1, kMrNo}};
    default:
      return {};
  }
}

std::string_view DefaultCaptionKey(int kind) {
  switch (kind) {
    case mkQuestion:
      return "ALS_QUESTION";
    case mkWarning:
      return "ALS_WARNING";
    case mkInformation:
      return "ALS_INFORMATION";
    case mkError:
      return "ALS_ERROR";
    default:
      return {};
  }
}

std::string MessageCaption(std::string_view caption, int kind) {
  return std::string(caption.empty() ? DefaultCaptionKey(kind) : caption);
}

TMsgCheckBox MessageCheckBox(int checkKind) {
  switch (checkKind) {
    case ckDontShow:
      return {"ALS_MESSAGE_BUTTON_DONTSHOW", "", true, false};
    case ckForOthers:
      return {"ALS_THIS_ACTION_FOR_OTHER", "", true, false};
    default:
      return {};
  }
}

std::string MessageIconName(int kind) {
  if (kind < mkQuestion || kind > mkError) return {};
  return "Picture_message_" + std::to_string(kind);
}

std::string ButtonPictureName(int32_t picture) { return "Picture_" + std::to_string(picture); }

int DefaultButtonIndex(int defaultButton, size_t buttonCount) {
  return defaultButton >= 1 && static_cast<size_t>(defaultButton) <= buttonCount ? defaultButton - 1 : 0;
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

int MessageKeyResult(MessageKey key) { return key == MessageKey::kEnter ? kMrOk : kMrCancel; }

}  // namespace skylift
