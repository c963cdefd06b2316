#pragma once
// The metadata fixtures (made once per build by tests/fixtures/make-metadata-fixtures.sh)
// and readers other than exiv2's library to look at what was written: exiv2's command-line tool,
// libvips' `vipsheader` and `vips`.
#include <map>
#include <string>
#include <vector>

namespace skylift::test {

// Full path of a fixture. Tests read them and never change them: copy one into a scratch folder
// first.
std::string Fixture(const std::string& name);

// Runs a program with arguments (no shell) and returns what it printed on standard output;
// status gets its exit status.
std::string RunTool(const std::vector<std::string>& argv, int* status = nullptr);

// `exiv2 -Pkv`: every key with its plain value (keys that repeat keep their last value).
std::map<std::string, std::string> ToolKeys(const std::string& path);
// `exiv2 -pC`: the embedded ICC profile's bytes.
std::string ToolIccProfile(const std::string& path);
// `vipsheader -a`: libvips' (libexif's) view of the metadata, one line per field.
std::string VipsHeader(const std::string& path);
// `vips rawsave`: the decoded pixels.
std::string DecodedPixels(const std::string& path);
// The picture's bytes: every segment that is not APPn or COM, in order, then everything from the
// first start-of-scan to the end, located with `exiv2 -pS`.
std::string PictureBytes(const std::string& path);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
std::vector<std::string> ListFolder(const std::string& dir);  // entries, recursively, relative

}  // namespace skylift::test
