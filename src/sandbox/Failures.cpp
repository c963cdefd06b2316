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
    {FailMode::Raw, "raw"},     {FailMode::Http429, "http429"}, {FailMode::Http503, "http503"},
    {FailMode::Lost, "lost"},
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

bool IsHeaderSafeValue(std::string_view value) {
  if (value.empty() || value.size() > 64) return false;
  for (const char c : value)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

void FailureBook::Set(const std::string& service, const std::string& operation, const FailRule& rule) {
  std::lock_guard lock(mutex_);
  const std::string key = service + " " + operation;
  if (rule.remaining == 0)
    rules_.erase(key);
  else
    rules_[key] = Entry{rule, 0, std::mt19937_64(rule.seed)};
}

std::optional<FailRule> FailureBook::Take(const std::string& service, const std::string& operation) {
  std::lock_guard lock(mutex_);
  auto it = rules_.find(service + " " + operation);
  if (it == rules_.end()) it = rules_.find(service + " " + kAnyOperation);
  if (it == rules_.end()) return std::nullopt;
  Entry& e = it->second;
  ++e.calls;
  if (e.rule.every > 0 && e.calls % static_cast<uint64_t>(e.rule.every) != 0) return std::nullopt;
  if (e.rule.share > 0 && std::uniform_real_distribution<double>(0.0, 1.0)(e.random) >= e.rule.share)
    return std::nullopt;
  FailRule rule = e.rule;
  if (e.rule.remaining > 0 && --e.rule.remaining == 0) rules_.erase(it);
  return rule;
}

void FailureBook::Clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

}  // namespace skylift::sandbox
