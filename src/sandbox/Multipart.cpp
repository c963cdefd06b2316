#include "Multipart.h"

namespace skylift::sandbox {

// The first delimiter may open the body without a line break before it. Reading the body as if
// it began with CR LF lets one search find every delimiter; that CR LF is taken off again when
// the preamble is reported.
MultipartReader::MultipartReader(const std::string& boundary, Callbacks callbacks)
    : delimiter_("\r\n--" + boundary), cb_(std::move(callbacks)), buf_("\r\n") {}

bool MultipartReader::Fail(std::string message) {
  if (state_ != State::Failed) {
    error_ = std::move(message) + " (near byte " + std::to_string(bytesRead()) + ")";
    state_ = State::Failed;
  }
  buf_.clear();
  return false;
}

bool MultipartReader::Feed(std::string_view bytes) {
  if (state_ == State::Failed) return false;
  buf_.append(bytes);
  size_t used = 0;
  // Step consumes from the front through `used`; the buffer is compacted once per feed.
  auto consume = [&](size_t n) { used += n; };
  for (;;) {
    const std::string_view view(buf_.data() + used, buf_.size() - used);
    switch (state_) {
      case State::Failed:
        return false;
      case State::Preamble:
      case State::Data: {
        const size_t at = view.find(delimiter_);
        size_t emit = at;
        if (at == std::string_view::npos)
          emit = view.size() >= delimiter_.size() ? view.size() - (delimiter_.size() - 1) : 0;
        if (emit > 0) {
          const std::string_view piece = view.substr(0, emit);
          if (state_ == State::Preamble) {
            if (preambleRaw_.size() + piece.size() > kMaxOuterBytes + 2)
              return Fail("too many bytes before the first boundary");
            preambleRaw_.append(piece);
          } else {
            std::string err;
            if (cb_.partData && !cb_.partData(piece, err)) return Fail(err);
          }
          consume(emit);
          offset_ += static_cast<int64_t>(emit);
        }
        if (at == std::string_view::npos) {
          buf_.erase(0, used);
          return true;
        }
        if (state_ == State::Preamble) {
          // preambleRaw_ starts with the CR LF put in front; the delimiter's own CR LF is the
          // sender's last preamble line break.
          if (!preambleRaw_.empty()) preamble_ = preambleRaw_.substr(2) + "\r\n";
        } else {
          std::string err;
          if (cb_.partEnd && !cb_.partEnd(err)) return Fail(err);
        }
        consume(delimiter_.size());
        offset_ += static_cast<int64_t>(delimiter_.size());
        state_ = State::AfterDelimiter;
        break;
      }
      case State::AfterDelimiter: {
        if (view.size() < 2) {
          buf_.erase(0, used);
          return true;
        }
        if (view.substr(0, 2) == "\r\n") {
          state_ = State::Headers;
          headers_.clear();
        } else if (view.substr(0, 2) == "--") {
          state_ = State::Epilogue;
        } else {
          return Fail("boundary line not followed by CR LF or \"--\"");
        }
        consume(2);
        offset_ += 2;
        break;
      }
      case State::Headers: {
        const size_t eol = view.find("\r\n");
        if (eol == std::string_view::npos) {
          if (view.size() > kMaxHeaderLine) return Fail("part header line too long");
          if (view.find('\n') != std::string_view::npos) return Fail("part header line ends with a bare LF");
          buf_.erase(0, used);
          return true;
        }
        if (eol > kMaxHeaderLine) return Fail("part header line too long");
        const std::string_view line = view.substr(0, eol);
        if (line.find('\n') != std::string_view::npos || line.find('\r') != std::string_view::npos)
          return Fail("part header line holds a bare CR or LF");
        consume(eol + 2);
        offset_ += static_cast<int64_t>(eol + 2);
        if (line.empty()) {
          ++parts_;
          std::string err;
          if (cb_.partBegin && !cb_.partBegin(headers_, err)) return Fail(err);
          state_ = State::Data;
        } else {
          if (headers_.size() >= kMaxHeaderLines) return Fail("too many part header lines");
          headers_.emplace_back(line);
        }
        break;
      }
      case State::Epilogue: {
        if (epilogue_.size() + view.size() > kMaxOuterBytes)
          return Fail("too many bytes after the closing boundary");
        epilogue_.append(view);
        offset_ += static_cast<int64_t>(view.size());
        buf_.clear();
        return true;
      }
    }
  }
}

bool MultipartReader::Finish() {
  switch (state_) {
    case State::Failed:
      return false;
    case State::Epilogue:
      return true;
    case State::Preamble:
      return Fail("no boundary found in the body");
    case State::Headers:
      return Fail("body ended inside a part's headers");
    case State::Data:
    case State::AfterDelimiter:
      return Fail("body ended before the closing boundary");
  }
  return false;
}

}  // namespace skylift::sandbox
