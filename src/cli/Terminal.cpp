#include "Terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <streambuf>

#include "app/TerminalText.h"

namespace skylift::cli {
namespace {

// Passes text on to another stream buffer with control characters escaped. Unbuffered, so the
// order against stdio (the progress line) stays as written.
class EscapingBuf : public std::streambuf {
 public:
  explicit EscapingBuf(std::streambuf* out) : out_(out) {}

 protected:
  int overflow(int ch) override {
    if (ch == traits_type::eof()) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const std::string text =
        TerminalText(std::string_view(s, static_cast<size_t>(n)), TerminalTextMode::Stream);
    const auto size = static_cast<std::streamsize>(text.size());
    return out_->sputn(text.data(), size) == size ? n : 0;
  }
  int sync() override { return out_->pubsync(); }

 private:
  std::streambuf* out_;
};

}  // namespace

void EscapeControlsInOutput() {
  // Never freed: the streams flush through them until the very end of the process.
  std::cout.rdbuf(new EscapingBuf(std::cout.rdbuf()));
  std::cerr.rdbuf(new EscapingBuf(std::cerr.rdbuf()));
}

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }
bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool ReadLine(std::string& line) {
  if (!std::getline(std::cin, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool ReadSecret(const std::string& prompt, std::string& secret) {
  if (!StdinIsTerminal()) return false;
  termios old{};
  if (tcgetattr(STDIN_FILENO, &old) != 0) return false;
  termios quiet = old;
  quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
  std::cerr << prompt << std::flush;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  const bool ok = static_cast<bool>(std::getline(std::cin, secret));
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  std::cerr << "\n";
  return ok;
}

void ProgressLine::Show(const std::string& shown) {
  if (!live_) return;
  const std::string text = TerminalText(shown);
  std::string line = "\r" + text;
  if (text.size() < shown_) line += std::string(shown_ - text.size(), ' ');
  shown_ = text.size();
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void ProgressLine::Clear() {
  if (!live_ || shown_ == 0) return;
  std::string line = "\r" + std::string(shown_, ' ') + "\r";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  shown_ = 0;
}

}  // namespace skylift::cli
