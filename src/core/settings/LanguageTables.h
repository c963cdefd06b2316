#pragma once
// Language tables: the installed *.lng files, the selected one loaded as a sorted key=value
// table, and lookups by key. A key the table lacks stands for itself, so a missing entry shows
// the key on screen instead of an empty label.
//
// Strings are UTF-8 in memory (the system code page here); files may be UTF-16 LE/BE or UTF-8
// with a byte-order mark, or 8-bit text without one.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace skylift {

// language_ while no language is selected.
inline constexpr std::string_view kNoLanguage = "-1aZ";
// The scan reads this many bytes of each candidate file and no more.
inline constexpr size_t kLanguageIdBytes = 100;

// One row of the built-in locale table.
struct LocaleEntry {
  std::string_view languageName;  // matched against the languageid of the files
  std::string_view localeIds;     // Windows locale ids, 4 lower-case hex digits each, ", " between
  std::string_view languageCode;  // two-letter code; kept for reference only
};

// Searched in this order; the first row whose ids contain the locale wins.
extern const std::array<LocaleEntry, 8> kLocaleTable;

// Display name for a Windows locale id ("English" when no row lists it).
std::string LanguageNameForLocaleId(uint32_t lcid);

// Looks up an environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
// The process environment.
EnvLookup ProcessEnvironment();

// Windows locale id for a POSIX locale name such as "de_AT.UTF-8" or "pt_BR@euro";
// 0 when unknown ("C", "POSIX", empty, or a language we have no id for). A bare language
// ("de") gives that language's primary id.
uint32_t LocaleIdFromPosix(std::string_view locale);
// The messages locale of the environment (LC_ALL, then LC_MESSAGES, then LANG; the first that
// is set and not empty) as a Windows locale id; 0 when none is set or it is unknown.
uint32_t SystemLocaleId(const EnvLookup& env);

// Decodes a language file's bytes by their byte-order mark into UTF-8 without the mark.
// Text without a mark is read as the system code page (UTF-8); invalid sequences become U+FFFD.
std::string DecodeLanguageText(std::string_view bytes);
// The entries of a decoded text, one per line; lines end at CR LF, CR or LF.
std::vector<std::string> SplitLanguageLines(std::string_view text);
// The languageid of a file from its first bytes, or nullopt when they are no language file:
// fewer than kLanguageIdBytes bytes, no carriage return within them, or no non-empty
// "languageid" entry in the text up to that carriage return.
std::optional<std::string> ReadLanguageId(std::string_view head);

class LanguageTables {
 public:
  LanguageTables();
  ~LanguageTables();
  LanguageTables(const LanguageTables&) = delete;
  LanguageTables& operator=(const LanguageTables&) = delete;

  // Appends "name=path" for every language file directly in Folder, in name order.
  // A missing or unreadable folder adds nothing. Loads nothing.
  void ScanFolder(const std::string& folder);
  // Selects a language by display name (case-insensitive) and loads its file. An unknown name
  // leaves the current table in use; so does a listed file that is gone or unreadable.
  void SetLanguage(std::string_view name);
  void SelectSystemLanguage();
  std::string SystemLanguageName() const;

  std::u16string GetTextW(std::string_view key) const;
  std::string GetText(std::string_view key) const;

  // Replaces the table with the entries of a file's bytes and sorts it. Used by SetLanguage;
  // public so that tests and the fuzzer can feed bytes without a file.
  void LoadTable(std::string_view bytes);

  // Replaces the environment used to find the system locale (tests).
  void SetEnvironment(EnvLookup env);

  std::string Language() const;                // language_
  int LanguageIndex() const;                   // languageIndex_
  std::string FileName() const;                // fileName_
  std::vector<std::string> Languages() const;  // languages_ lines, "name=path"
  size_t LanguageCount() const;
  size_t TableSize() const;

 private:
  struct Entry {
    std::string fold;  // key folded for comparison
    std::string key;
    std::string value;
    std::string valueFold;
  };
  struct Listed {
    std::string name;
    std::string path;
  };

  static std::vector<Entry> ParseTable(std::string_view bytes);
  const Entry* Find(std::string_view key) const;

  mutable std::shared_mutex mutex_;
  std::vector<Entry> table_;
  std::vector<Listed> languages_;
  std::string fileName_;
  std::string language_;
  int languageIndex_ = -1;
  EnvLookup env_;
};

// The program-wide table: the owner (the main window) installs its object and clears it again
// before freeing it. Lookups without one behave as an empty table.
LanguageTables* LangObj();
void SetLanguageTables(LanguageTables* obj);

// GetText on LangObj, without the mnemonic marks the captions of controls carry ("&Upload"
// reads "Upload"; "&&" reads "&"): what messages, the terminal and tool tips show.
std::string Lang(std::string_view key);
// GetText on LangObj as it stands, marks kept: a control's caption, whose marked letter is the
// key that works it with Alt.
std::string LangMnemonic(std::string_view key);
// The marks taken out of a text: "&x" gives "x", "&&" gives "&"; "& " stays as it is.
std::string StripMnemonic(std::string_view text);
// Lookup, then the first character upper-cased unless the second is "@", then one marker
// removed ("#" or "@" in second place), and the text "\"_\"" taken as empty.
std::string LangCap(std::string_view text);
std::string LangCap(const LanguageTables& table, std::string_view text);
// LangCap with the mnemonic mark kept.
std::string LangCapMnemonic(std::string_view text);
// The capitalisation and marker rules alone, on a looked-up text.
std::string CapitaliseLangText(std::string_view text);

// Case folding for names and keys: ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic.
std::string FoldLangCase(std::string_view s);

}  // namespace skylift
