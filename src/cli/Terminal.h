#pragma once
// Terminal input and output for skylift-cli.
#include <string>

namespace skylift::cli {

// From here on, control characters written to std::cout and std::cerr (but line ends and tabs)
// reach the terminal escaped: a safety net under the escaping of each outside text.
void EscapeControlsInOutput();

bool StdinIsTerminal();
bool StdoutIsTerminal();
// Reads one line from standard input (without its line end); false at end of input.
bool ReadLine(std::string& line);
// Asks on the terminal with echo off; false when standard input is not a terminal.
bool ReadSecret(const std::string& prompt, std::string& secret);
// A live line that rewrites itself on a terminal; elsewhere only Finish prints.
class ProgressLine {
 public:
  explicit ProgressLine(bool live) : live_(live) {}
  void Show(const std::string& text);
  // Clears the live line so that ordinary output can follow.
  void Clear();
  bool live() const { return live_; }

 private:
  bool live_;
  size_t shown_ = 0;
};

}  // namespace skylift::cli
