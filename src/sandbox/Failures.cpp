#include "Failures.h"

namespace skylift::sandbox {
namespace {
struct ModeName {
  FailMode mode;
  const char* name;
};
constexpr ModeName kModes[] = {
    {FailMode::Error, "error"}, {FailMode::Http500, "http500"}, {FailMode::Hang, "hang"},
    {FailMode::Reset, "reset"}, {FailMode::Garbage, "garbage"}, {FailMode::Html, "html"},
    {FailMode::Raw, "raw"},
};
}  // namespace

bool ParseFailMode(std::string_view text, FailMode& mode) {
  for (const auto& m : kModes) {
    if (text == m.name) {
      mode = m.mode;
      return true;
    }
  }
  return false;
}

const char* FailModeName(FailMode mode) {
  for (const auto& m : kModes)
    if (m.mode == mode) return m.name;
  return "?";
}

void FailureBook::Set(const std::string& service, const std::string& operation, const FailRule& rule) {
  std::lock_guard lock(mutex_);
  const std::string key = service + " " + operation;
  if (rule.remaining == 0)
    rules_.erase(key);
  else
    rules_[key] = rule;
}

std::optional<FailRule> FailureBook::Take(const std::string& service, const std::string& operation) {
  std::lock_guard lock(mutex_);
  auto it = rules_.find(service + " " + operation);
  if (it == rules_.end()) return std::nullopt;
  FailRule rule = it->second;
  if (it->second.remaining > 0 && --it->second.remaining == 0) rules_.erase(it);
  return rule;
}

void FailureBook::Clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

}  // namespace skylift::sandbox
