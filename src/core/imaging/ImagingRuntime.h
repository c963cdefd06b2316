#pragma once
// The imaging libraries as a whole process sees them: libvips is started once, on first use,
// with only the loaders Skylift wants; its warnings go to one handler; its threads and the
// memory one picture may take are set for every image session of the process.
#include <cstdint>
#include <functional>
#include <string>

namespace skylift {

// libvips' own warnings (a damaged but readable file, a part that could not be decoded), one
// printable line each: line breaks become spaces, other control characters \xNN. Called on
// whichever thread met the warning, possibly on several at once. Without a handler they go to
// standard error as GLib prints them.
using ImagingWarningHandler = std::function<void(const std::string& message)>;
void SetImagingWarningHandler(ImagingWarningHandler handler);

// Threads libvips gives one image's work; 0: its default (one per core). A VIPS_CONCURRENCY set
// in the environment wins over both. Callers that run several conversions at once ask for 1:
// they fill the cores themselves.
void SetImagingThreads(int threads);

// A quarter of the machine's memory: what the conversions under way may take together, and
// so at most what one picture that must be decoded whole may take.
int64_t DefaultImagingMemoryBudget();

}  // namespace skylift
