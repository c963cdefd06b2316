#pragma once
// Command-line words: "--name value", "--name=value", "--flag" and positional arguments.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace skylift::cli {

struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;
  std::set<std::string> flags;

  bool Has(const std::string& name) const { return flags.count(name) || values.count(name); }
  std::optional<std::string> Value(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
};

// Options that take a value and flags that do not, for one command (global ones included by the
// caller). False with a message for an unknown option or a missing value.
bool ParseArgs(const std::vector<std::string>& words, const std::set<std::string>& valued,
               const std::set<std::string>& flags, Args& out, std::string& error);

}  // namespace skylift::cli
