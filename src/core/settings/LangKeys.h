#pragma once
// Every language key the program looks up. Each file in lang/ provides all of them; the
// language-file test checks that, so a new lookup goes into this list first.
#include <array>
#include <string_view>

namespace skylift {

inline constexpr std::array<std::string_view, 122> kLangKeys = {
    "ALS_ABORT",
    "ALS_ABORTING",
    "ALS_ACCNT_NAME",
    "ALS_ADDING_FILES",
    "ALS_ADD_FILES",
    "ALS_ADD_FOLDER",
    "ALS_ALBUM_NAME",
    "ALS_ALREADY_UPLOADED_FILE",
    "ALS_APPLY_NEXT",
    "ALS_AUTH_FAIL",
    "ALS_AUTH_IN_BROWSER_BY_HAND",
    "ALS_AUTH_SUCC",
    "ALS_AUTH_WITH_BROWSER",
    "ALS_CANT_CON_SERVICE",
    "ALS_CONVERT_ERR",
    "ALS_COPY_AND_REPLACE",
    "ALS_COPY_NOTE",
    "ALS_CREATE_NEW_ACCNT",
    "ALS_DATE_TAKEN",
    "ALS_DEFAULT",
    "ALS_DEF_FILE_SIZE",
    "ALS_DELETE",
    "ALS_DROP_FILES_TT",
    "ALS_EDIT",
    "ALS_EMAIL",
    "ALS_ENTER_AUTH_CODE",
    "ALS_ERROR",
    "ALS_FILES_SELECTED",
    "ALS_FILE_EXISTS",
    "ALS_FILE_NAME",
    "ALS_FILE_N_OF_M",
    "ALS_FRM_CANCEL",
    "ALS_FRM_CLOSE",
    "ALS_FRM_REMOVE",
    "ALS_FRM_REMOVEALL",
    "ALS_HELP",
    "ALS_INFORMATION",
    "ALS_KEEP_REG_INFO",
    "ALS_KEPT_QUEUE_MISSING",
    "ALS_MANAGE_ACCNTS",
    "ALS_MEDIUM",
    "ALS_MESSAGE_00",
    "ALS_MESSAGE_BUTTON_ABORT",
    "ALS_MESSAGE_BUTTON_CANCEL",
    "ALS_MESSAGE_BUTTON_DONTSHOW",
    "ALS_MESSAGE_BUTTON_NO",
    "ALS_MESSAGE_BUTTON_OK",
    "ALS_MESSAGE_BUTTON_YES",
    "ALS_NAVPANEL_CHECK_ALL",
    "ALS_NAVPANEL_DELETE_SELECTED",
    "ALS_NCOPY",
    "ALS_NCOPY_NOTE",
    "ALS_NEED_ACC_NAME",
    "ALS_NEW",
    "ALS_NOTHING_TO_UPLOAD",
    "ALS_NOT_SENT_ABORTED",
    "ALS_NO_PREVIEW",
    "ALS_OK",
    "ALS_PASTE",
    "ALS_PIXEL",
    "ALS_PREFERENCES",
    "ALS_PREVIEW_HINT",
    "ALS_PRINTPREVIEW_ORIGINALSIZE",
    "ALS_PROCEED",
    "ALS_PUBLISH_AS",
    "ALS_QUESTION",
    "ALS_QUEUE_RESULTS_ABORTED",
    "ALS_QUEUE_RESULTS_KNOWN",
    "ALS_QUEUE_RESULTS_OUT",
    "ALS_READING_DATES",
    "ALS_RECOMENDED",
    "ALS_REFRESH_ALBUMS",
    "ALS_REM_UPPLOADED",
    "ALS_REPLY_UNREADABLE",
    "ALS_RETRYING_FILE",
    "ALS_RETRY_BROKE_OFF",
    "ALS_RETRY_BUSY",
    "ALS_RETRY_NO_ANSWER",
    "ALS_RETRY_SERVICE_ERROR",
    "ALS_RETRY_TOO_SLOW",
    "ALS_RETRY_UNREACHABLE",
    "ALS_SAVE",
    "ALS_SAVE_AND_COPY",
    "ALS_SAVE_AND_COPY_NOTE",
    "ALS_SELECT_ALBUM",
    "ALS_SELECT_DIR",
    "ALS_SELECT_FILE_SAVE",
    "ALS_SENT_AGAIN_UNCONFIRMED",
    "ALS_SERVICE",
    "ALS_SERVICE_FAILED",
    "ALS_SIGN_IN_REFUSED",
    "ALS_SMALL",
    "ALS_SORT_BY",
    "ALS_STATE",
    "ALS_STATE_ALREADY_UPLOADED",
    "ALS_STATE_FAILED",
    "ALS_STATE_MISSING",
    "ALS_STATE_PREPARING",
    "ALS_STATE_RETRYING",
    "ALS_STATE_SENDING",
    "ALS_STATE_SKIPPED",
    "ALS_STATE_UPLOADED",
    "ALS_STATE_WAITING",
    "ALS_STAY_ON_TOP",
    "ALS_SUCC_UPLOAD_FILE",
    "ALS_THIS_ACTION_FOR_OTHER",
    "ALS_TIME_LEFT",
    "ALS_TO_ALBUM",
    "ALS_TO_PROCESS",
    "ALS_UPLOAD",
    "ALS_UPLOADING",
    "ALS_UPLOAD_ERR",
    "ALS_USER_NAME",
    "ALS_WARNING",
    "ALS_WRONG_PASSWORD",
    "FILE_SIZE",
    "IMP_FILE_COPYING",
    "IMP_FOLDER_NAME",
    "IMP_SKIP",
    "cap_password",
    "cap_to_continue",
    "menu_about",
};

// Keys whose texts are printf formats, with the conversions each must carry in this order
// ('d' an int, 's' a string). Every other text holds no conversion.
struct LangFormatKey {
  std::string_view key;
  std::string_view conversions;
};

inline constexpr std::array<LangFormatKey, 9> kLangFormatKeys = {{
    {"ALS_ALREADY_UPLOADED_FILE", "s"},     // the file's display name
    {"ALS_FILE_N_OF_M", "dd"},              // the file's number, the run's files
    {"ALS_QUEUE_RESULTS_ABORTED", "dddd"},  // uploaded, already uploaded, failed, not sent
    {"ALS_QUEUE_RESULTS_KNOWN", "ddd"},     // uploaded, already uploaded, failed
    {"ALS_QUEUE_RESULTS_OUT", "dd"},        // uploaded, failed
    {"ALS_RETRYING_FILE", "ssdds"},         // file name, wait, next attempt, tries, reason
    {"ALS_SENT_AGAIN_UNCONFIRMED", "d"},    // files sent again
    {"ALS_SUCC_UPLOAD_FILE", "s"},          // the file's display name
    {"ALS_TIME_LEFT", "s"},                 // the time left
}};

}  // namespace skylift
