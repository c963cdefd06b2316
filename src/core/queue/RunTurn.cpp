#include "queue/RunTurn.h"

#include <unistd.h>

namespace skylift {

std::string FailureReason(const UploadReceipt& receipt, const std::vector<std::string>& log, size_t logged) {
  if (!receipt.error.empty()) return receipt.error;
  std::string reason;
  for (size_t i = logged; i < log.size(); ++i) reason += (reason.empty() ? "" : " ") + log[i];
  return reason.empty() ? "the service did not take it" : reason;
}

std::string NameTheFile(const std::string& name, const std::string& reason) {
  if (reason.compare(0, name.size(), name) == 0) return reason;
  return name + ": " + reason;
}

void RemoveTemp(const std::string& send, const std::string& path) {
  if (!send.empty() && send != path) ::unlink(send.c_str());  // a failure to delete is ignored
}

}  // namespace skylift
