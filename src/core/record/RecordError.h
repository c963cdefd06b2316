#pragma once
#include <stdexcept>
#include <string>

namespace skylift {

// The upload record could not do what was asked (the disk is full, the file is busy for longer
// than the time-out, an unknown run or file). The caller goes on without the record.
class RecordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file holds something other than an upload record this program can write: a newer version
// of it (left alone) or another program's tables (kept aside like a damaged file).
class RecordSchemaError : public RecordError {
 public:
  RecordSchemaError(const std::string& message, bool newer) : RecordError(message), newer_(newer) {}
  bool newer() const { return newer_; }

 private:
  bool newer_;
};

}  // namespace skylift
