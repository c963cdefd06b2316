#pragma once
// Per-user folders on Linux (XDG base directories).
#include <string>

namespace skylift {

// $XDG_CONFIG_HOME or ~/.config
std::string UserConfigHome();
// $XDG_DATA_HOME or ~/.local/share
std::string UserDataHome();
// $XDG_CACHE_HOME or ~/.cache
std::string UserCacheHome();
// $XDG_RUNTIME_DIR, else a per-user folder under the temp folder (created 0700).
std::string UserRuntimeDir();
// $TMPDIR or /tmp
std::string TempDir();
// Creates a folder and its parents; true when it exists afterwards.
bool MakeDirs(const std::string& path, unsigned mode = 0700);

}  // namespace skylift
