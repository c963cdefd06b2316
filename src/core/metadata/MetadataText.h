#pragma once
// Text and date forms met in photo metadata, without the library: what the reader and the
// writers share.
#include <optional>
#include <string>
#include <string_view>

#include "metadata/PhotoMetadata.h"

namespace skylift::metadata {

// Text as a field value: cut at the first NUL (fixed-size EXIF fields), well-formed UTF-8 kept
// and other bytes read as Latin-1 (older IPTC and EXIF writers), control characters dropped
// (line breaks kept as "\n" when multiline, else made spaces), trimmed.
std::string CleanText(std::string_view raw, bool multiline);

// One line for a message from outside: line breaks become spaces, other control characters \xNN,
// spaces at both ends go.
std::string PrintableLine(std::string_view text);
// The same, cut to a length fit for a warning that quotes a value.
std::string PrintableLineShort(std::string_view text);

// "2021:06:05 04:30:15" (also with '-' in the date or 'T' before the time).
std::optional<CaptureTime> ParseExifDateTime(std::string_view text);
// ISO 8601 as XMP and IPTC hold it: "2021-06-05", "2021-06-05T04:30", "2021-06-05T04:30:15.25+02:00",
// "...Z"; IPTC's basic forms "20210605" and "043015+0200" too. A year or month alone is too vague
// and refused.
std::optional<CaptureTime> ParseIsoDateTime(std::string_view text);
// "+02:00", "-0530", "Z"; within 14 hours of UTC.
std::optional<int> ParseOffset(std::string_view text);
// Empty, blanks, or the zeros cameras write when their clock was never set.
bool IsBlankDate(std::string_view text);

}  // namespace skylift::metadata
