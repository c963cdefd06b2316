#pragma once
// SIGTERM (a logout, `kill`), SIGINT (Ctrl-C) and SIGHUP (a closed terminal) turned into a
// readable descriptor, so that the window's event loop ends the program the ordinary way
// (the run cancelled, accounts and settings stored) instead of the process dying with them.
namespace skylift {

class EndSignals {
 public:
  // Catches the three signals from here on; one object per process.
  EndSignals();
  // The signals' former dispositions come back.
  ~EndSignals();
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

  // Readable once a signal came (for a socket notifier or poll); -1 when it could not be set up.
  int fd() const { return read_; }
  // The signal that came (SIGTERM, ...), or 0 when none is waiting.
  int Take();

 private:
  int read_ = -1;
};

}  // namespace skylift
