#pragma once
// Where the program's shipped data lives: language files and the help page. Run from the build
// folder they sit beside the executable; installed, under <prefix>/share/skylift. One lookup for
// every program, so the window, the terminal tool and the tests agree.
#include <string>
#include <vector>

namespace skylift {

// The folder holding the running executable.
std::string ProgramDir();

// The data folder candidates in the order they are tried: $SKYLIFT_DATA_DIR, then
// <programDir>/../share/skylift (installed), then <programDir> (build folder), then `fallback`
// (the source tree, for developers) when given.
std::vector<std::string> DataDirCandidates(const std::string& programDir, const std::string& fallback = {});
// The first candidate that holds a "lang" folder; empty when none does.
std::string FindDataDir(const std::string& programDir, const std::string& fallback = {});
// <data dir>/lang, or $SKYLIFT_LANG_DIR when set; empty when none was found.
std::string FindLanguageFolder(const std::string& programDir, const std::string& fallback = {});

}  // namespace skylift
