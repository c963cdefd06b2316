#pragma once
// The program's own folder for converted copies: $TMPDIR/skylift-converted-<uid>/, and inside it
// one folder per process, which that process holds locked while it lives and empties when it
// ends. A run killed before it could delete its copies leaves them in its folder; the next
// Skylift start of the user (or its first conversion) removes the folders whose process is gone.
#include <string>

namespace skylift {

// Reserves a new, empty, user-only file "tmp*.tmp" in this process's folder for converted copies
// and returns its path; empty, with the reason in `error`, when none can be made (no temp folder,
// or a folder for converted copies that is not safely the user's own).
std::string ReserveConvertedFile(std::string* error = nullptr);

// Removes the converted copies, and the folders, of processes that are gone. Returns how many
// copies it removed.
int SweepAbandonedConversions();

}  // namespace skylift
