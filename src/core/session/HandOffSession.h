#pragma once
// What hand-off files do to the window. One named on the command line ("COPEN FILE") decides the
// start's language and colour scheme, and its files are queued with the start's own when the
// window shows. One that arrives through the channel is read at once (and deleted only once it
// was read as one), but applied only once no hub job is about: a new language refills the
// account selector from the list, which a job may be writing.
#include <functional>
#include <string>
#include <vector>

#include "app/HandOffReader.h"

namespace skylift {

class AddingSession;
class HubJobs;

// What a hand-off file asks of the window.
struct HandOffChoice {
  bool loaded = false;   // a hand-off file was read
  std::string language;  // empty: as it is
  int colorScheme = -1;  // -1: as it is
};

class HandOffSession {
 public:
  HandOffSession(HubJobs& jobs, AddingSession& adding) : jobs_(jobs), adding_(adding) {}

  // The start's hand-off file, when `args` (without the program name) name one. `problem` gets
  // why a file named there was not taken.
  HandOffChoice AtStart(const std::vector<std::string>& args, std::string& problem);
  // The window shows: the start's hand-off files, then `files`, as one adding operation.
  void QueueStartFiles(const std::vector<std::string>& files);
  // Owner's thread: a hand-off file reached the window. Returns why a file found at `path` was
  // not taken (it is left alone); otherwise, once no hub job is about, `apply` runs with what it
  // asks for and its files are queued.
  std::string Arrived(const std::string& path, std::function<void(const HandOffChoice&)> apply);

 private:
  std::vector<std::string> Files() const;

  HubJobs& jobs_;
  AddingSession& adding_;
  HandOffReader reader_;
};

}  // namespace skylift
