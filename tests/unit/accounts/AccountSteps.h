#pragma once
// What the account-file tests do to a list, as the account dialogs and a log-in do.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "accounts/AccountList.h"

namespace skylift::test {

inline std::vector<std::string> Names(const AccountList& list) {
  std::vector<std::string> names;
  for (int i = 0; i < list.Count(); ++i) names.push_back(list.At(i).name);
  return names;
}

// Makes `name` current and changes its record.
inline void Edit(AccountList& list, const std::string& name, const std::function<void(Account&)>& change) {
  list.SetCurrentIndex(list.IndexOf(name));
  ASSERT_TRUE(list.HasCurrent()) << name;
  Account rec;
  list.GetCurrent(rec);
  change(rec);
  list.SetCurrent(rec);
}

}  // namespace skylift::test
