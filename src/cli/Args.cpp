/*
 * Sorts command words in one pass into positional arguments, option values and flags, with the
 * caller's two name sets deciding which options take a value.
 */
#include "Args.h"

namespace skylift::cli {

bool ParseArgs(const std::vector<std::string>& words, const std::set<std::string>& valued,
               const std::set<std::string>& flags, Args& out, std::string& error) {
  bool onlyPositional = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // Words under three characters are positional, so "-" and "-x" count as arguments; the first
    // "--" is dropped and makes all words after it positional.
    if (onlyPositional || w.size() < 3 || w.compare(0, 2, "--") != 0) {
      if (w == "--") {
        onlyPositional = true;
        continue;
      }
      out.positional.push_back(w);
      continue;
    }
    std::string name = w.substr(2);
    std::optional<std::string> inlineValue;
    // The split is at the first '=', so "--name=a=b" gives the name "name" and the value "a=b".
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    if (valued.count(name)) {
      if (inlineValue) {
        out.values[name] = *inlineValue;
      } else if (i + 1 < words.size()) {
        // The next word is taken whatever it looks like, even when it starts with "--".
        out.values[name] = words[++i];
      } else {
        error = "option --" + name + " needs a value";
        return false;
      }
    } else if (flags.count(name) && !inlineValue) {
      out.flags.insert(name);
    } else {
      // A flag with an inline value ends here as well: "--yes=1" is refused.
      error = "unknown option --" + name;
      return false;
    }
  }
  return true;
}

}  // namespace skylift::cli
