#pragma once
// Hand-off files: small profile files in which sibling programs pass a language, a colour
// scheme and a list of image files, either on the command line ("COPEN <file>") or to the
// running instance through the hand-off channel.
//
//   [VIEWER]                  own section, named after the file (Open_Viewer.tmp)
//   Language=Deutsch
//   Color_scheme=2
//   [FILES]
//   1=/home/me/a.jpg|anything  an entry: the path is the text before the first "|"
//   [FILTERPRESETS]           key names kept, otherwise unused
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skylift {

class ProfileFile;

// Hand-off files are a few kilobytes; anything larger is treated as unreadable.
inline constexpr size_t kMaxHandOffFileBytes = 16u << 20;

// True when path names a regular file (symbolic links followed). Directories, FIFOs and
// devices never count as hand-off files: reading one could block or never end.
bool HandOffFileExists(const std::string& path);

class HandOffReader {
 public:
  // File name without folder and extension, the first "Open_" (any case) removed, upper-cased:
  // Open_Viewer.tmp -> VIEWER, Open_open_Studio.ini -> OPEN_STUDIO.
  static std::string SectionNameFor(std::string_view path);

  // Reads a hand-off file; true when it exists and has its own section. Taking a file that
  // exists first forgets what the previous one carried, so an old file list is never queued
  // a second time by a later hand-off without "FILES".
  bool LoadFromFile(const std::string& path);
  // The same over bytes already in memory; path only names the file.
  bool LoadFromText(const std::string& path, std::string_view bytes);

  const std::string& LangName() const { return langName_; }
  // -1: leave the colour scheme as it is.
  int16_t ColorScheme() const { return colorScheme_; }
  const std::string& SectionName() const { return sectionName_; }
  // The "FILES" entries in file order, whole ("path|rest"). FileQueue::AddFileList takes the
  // path from each; an entry without "|" names no file.
  const std::vector<std::string>& Files() const { return files_; }
  const std::string& HandOffPath() const { return handOffPath_; }
  const std::vector<std::string>& FilterPresets() const { return filterPresets_; }

 private:
  void Begin(const std::string& path);
  bool Read(const ProfileFile& pf);

  std::string langName_;
  int16_t colorScheme_ = -1;
  std::string sectionName_;
  std::vector<std::string> files_;
  std::string handOffPath_;
  std::vector<std::string> filterPresets_;
};

// What the main window must apply after a hand-off file was taken.
struct HandOffFileResult {
  bool found = false;    // a regular file was at the path
  bool loaded = false;   // it was read as a hand-off file (it has its own section)
  bool removed = false;  // it was loaded and then deleted
  // Why a file that was found was not taken ("too large ...", "not a hand-off file ..."); such
  // a file is left as it is.
  std::string problem;
  // Apply with SetLanguage when loaded and not empty.
  std::string languageName;
  // Apply with SetColorScheme when loaded and not -1.
  int16_t colorScheme = -1;
};

// Reads the hand-off file into reader and deletes it once it was read as one. Anything else at
// the path (no section of its own, too large, unreadable) is left alone with the reason in
// `problem`; a path that names no regular file gives found = false.
HandOffFileResult ProcessOpenFile(HandOffReader& reader, const std::string& path);

// Why `path` would not be taken as a hand-off file (no such file, too large, no section of its
// own), without touching it; empty when it would be. A sender checks this before handing a
// path over, since the receiver can only leave such a file alone.
std::string HandOffFileProblem(const std::string& path);

// The command line "COPEN <hand-off file>": args without the program name. The first must be
// "COPEN" in this exact case and the second an existing file; otherwise a normal start.
std::optional<std::string> COpenHandOffPath(const std::vector<std::string>& args);
std::optional<std::string> COpenHandOffPath(int argc, const char* const* argv);

}  // namespace skylift
