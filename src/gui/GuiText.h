#pragma once
// Language lookups as Qt strings. Every text the window shows goes through these.
#include <QString>
#include <string>

#include "settings/LanguageTables.h"

namespace skylift::gui {

inline QString Q(const std::string& s) { return QString::fromStdString(s); }
inline std::string S(const QString& s) { return s.toStdString(); }
// A key looked up; a text that is no key shows as it is.
inline QString L(std::string_view key) { return Q(Lang(key)); }
// Looked up and capitalised, with the "@"/"#" markers handled.
inline QString LC(std::string_view text) { return Q(LangCap(text)); }
// A control's caption: as LC, with the Alt letter marked ("&Upload").
inline QString LM(std::string_view text) { return Q(LangCapMnemonic(text)); }
// A text that goes into a caption as it is: a '&' in a file name marks no Alt letter.
inline QString Literal(QString text) { return text.replace('&', "&&"); }

// The program's title: every message dialog's caption.
inline const char* kAppTitle = "Corvane Skylift";

}  // namespace skylift::gui
