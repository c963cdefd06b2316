#include "queue/RunReport.h"

#include <cstdio>

namespace skylift {
namespace {

// The length of the well-formed UTF-8 sequence at `i`, 0 when there is none.
size_t Utf8Length(const std::string& s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((b(i + k) >> 6) != 2) return 0;
  if (n == 2 && c < 0xC2) return 0;                       // overlong
  if (n == 3 && c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
  if (n == 3 && c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogates
  if (n == 4 && (c > 0xF4 || (c == 0xF0 && b(i + 1) < 0x90) || (c == 0xF4 && b(i + 1) >= 0x90))) return 0;
  return n;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  char buf[8];
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      ++i;
    } else if (const size_t n = Utf8Length(text, i); n > 0) {
      out.append(text, i, n);
      i += n;
    } else {
      std::snprintf(buf, sizeof buf, "\\udc%02x", c);
      out += buf;
      ++i;
    }
  }
  return out + "\"";
}

std::string RunReportJson(const RunReportHead& head, const UploadResult& r) {
  std::string out = "{\"service\":" + JsonString(head.service) + ",\"account\":" + JsonString(head.account) +
                    ",\"album\":" + JsonString(head.album) +
                    ",\"exit_code\":" + std::to_string(head.exitCode) +
                    ",\"uploaded\":" + std::to_string(r.uploaded < 0 ? 0 : r.uploaded) +
                    ",\"already_uploaded\":" + std::to_string(r.alreadyUploaded) +
                    ",\"failed\":" + std::to_string(r.failed) + ",\"not_sent\":" + std::to_string(r.notSent) +
                    ",\"sent_again_unconfirmed\":" + std::to_string(r.sentAgainUnconfirmed) +
                    ",\"aborted\":" + (r.aborted ? "true" : "false") + ",\"files\":[";
  for (size_t i = 0; i < r.files.size(); ++i) {
    const FileOutcome& f = r.files[i];
    if (i) out += ",";
    out +=
        "\n{\"path\":" + JsonString(f.path) + ",\"name\":" + JsonString(f.name) +
        ",\"outcome\":" + JsonString(FileStateName(f.state)) + ",\"reason\":" +
        JsonString(f.state == FileState::Failed || f.state == FileState::Skipped ? f.detail : std::string()) +
        ",\"photo_id\":" + JsonString(f.photoId) + ",\"url\":" + JsonString(f.photoUrl) + "}";
  }
  return out + "]}\n";
}

}  // namespace skylift
