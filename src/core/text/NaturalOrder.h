#pragma once
// Names in the order people count: "IMG_2" before "IMG_10", "photo 9" before "photo 10". Digit
// runs compare by their value, the rest letter by letter without regard to ASCII case. A total
// order: names that only differ in case or leading zeros still come in one fixed order.
#include <string_view>

namespace skylift {

// Negative when a comes first, 0 only for equal bytes, positive when b comes first.
int NaturalCompare(std::string_view a, std::string_view b);

struct NaturalLess {
  bool operator()(std::string_view a, std::string_view b) const { return NaturalCompare(a, b) < 0; }
};

}  // namespace skylift
