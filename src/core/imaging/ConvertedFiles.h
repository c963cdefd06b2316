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

// This process's folder for converted copies (made when missing), for callers that make copies
// of their own in folders inside it (copies that keep the original's name); empty, with the
// reason, when there is none. What is left in it, one folder deep, goes with the process.
std::string ConvertedFilesFolder(std::string* error = nullptr);

// Removes a folder made inside the folder for converted copies, with the files in it.
void RemoveCopyFolder(const std::string& folder);

// Removes the converted copies, and the folders, of processes that are gone. Returns how many
// copies it removed.
int SweepAbandonedConversions();

}  // namespace skylift
