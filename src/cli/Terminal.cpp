#include "Terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace skylift::cli {

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }
bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

bool ReadLine(std::string& line) {
  if (!std::getline(std::cin, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool ReadSecret(const std::string& prompt, std::string& secret) {
  if (!StdinIsTerminal()) return false;
  termios old {};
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

void ProgressLine::Show(const std::string& text) {
  if (!live_) return;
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
