#pragma once
// Streaming reader of a multipart body (RFC 2046) that keeps the exact layout for checking.
//
// The body is fed in pieces as it arrives; part data is handed on as it is found, so a file of
// any size passes through a small window. Unlike a lenient form decoder it reports what a strict
// peer needs to judge the sender: the bytes before the first delimiter, each part's header
// lines exactly as sent, and the bytes after the closing delimiter. It refuses anything a
// careful sender would not produce: a delimiter line not ended by CR LF, header lines without
// CR LF, over-long headers, and a body that stops before its closing delimiter.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace skylift::sandbox {

class MultipartReader {
 public:
  struct Callbacks {
    // A part's header lines without their CR LF; false stops reading with that error text.
    std::function<bool(const std::vector<std::string>& headerLines, std::string& error)> partBegin;
    std::function<bool(std::string_view bytes, std::string& error)> partData;
    std::function<bool(std::string& error)> partEnd;
  };

  static constexpr size_t kMaxHeaderLine = 4096;
  static constexpr size_t kMaxHeaderLines = 32;
  // Bytes kept of the preamble and the epilogue; more counts as a layout error.
  static constexpr size_t kMaxOuterBytes = 1024;

  MultipartReader(const std::string& boundary, Callbacks callbacks);

  // False once an error was found (then error() tells it); further input is ignored.
  bool Feed(std::string_view bytes);
  // End of the body. False when the closing delimiter was not reached or an error came before.
  bool Finish();

  const std::string& error() const { return error_; }
  // Bytes of the body before the first "--" + boundary.
  const std::string& preamble() const { return preamble_; }
  // Bytes after the closing "--" + boundary + "--".
  const std::string& epilogue() const { return epilogue_; }
  size_t partCount() const { return parts_; }
  uint64_t bytesRead() const { return offset_ > 0 ? static_cast<uint64_t>(offset_) : 0; }

 private:
  enum class State { Preamble, AfterDelimiter, Headers, Data, Epilogue, Failed };

  bool Fail(std::string message);

  std::string delimiter_;  // CR LF "--" boundary
  Callbacks cb_;
  State state_ = State::Preamble;
  std::string buf_;  // input not consumed yet
  std::string preambleRaw_;
  std::string preamble_;
  std::string epilogue_;
  std::vector<std::string> headers_;
  std::string error_;
  size_t parts_ = 0;
  // Body bytes consumed before buf_; starts below zero for the CR LF put in front.
  int64_t offset_ = -2;
};

}  // namespace skylift::sandbox
