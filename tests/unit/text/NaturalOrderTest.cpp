#include "text/NaturalOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace skylift {
namespace {

TEST(NaturalOrder, NumbersCountAndTheOrderIsTotal) {
  struct Case {
    const char* a;
    const char* b;
    int sign;  // of NaturalCompare(a, b)
  };
  const Case cases[] = {
      {"IMG_2.jpg", "IMG_10.jpg", -1},
      {"IMG_10.jpg", "IMG_9.jpg", 1},
      {"photo 9", "photo 10", -1},
      {"img_2.JPG", "IMG_10.jpg", -1},    // case does not decide before the numbers do
      {"a.jpg", "B.jpg", -1},             // nor the letters
      {"IMG_0002", "IMG_2", 1},           // same value: fewer leading zeros first
      {"IMG_0002.jpg", "IMG_3.jpg", -1},  // ... but the value comes first
      {"x99999999999999999999999", "x100000000000000000000000", -1},  // longer than any integer
      {"IMG.jpg", "IMG1.jpg", -1},
      {"a", "a1", -1},
      {"A.jpg", "a.jpg", -1},  // equal but for case: still an order, the same each time
      {"same", "same", 0},
      {"", "a", -1},
      {"v1.2.10", "v1.2.9", 1},
      {"Über", "Zebra", 1},  // bytes past ASCII come after ASCII letters
  };
  for (const Case& c : cases) {
    const int ab = NaturalCompare(c.a, c.b), ba = NaturalCompare(c.b, c.a);
    EXPECT_EQ((ab > 0) - (ab < 0), c.sign) << c.a << " vs " << c.b;
    EXPECT_EQ((ba > 0) - (ba < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

TEST(NaturalOrder, SortsAFolderAsPeopleCount) {
  std::vector<std::string> names{"IMG_10.jpg", "IMG_1.jpg",   "img_3.jpg",
                                 "IMG_2.jpg",  "IMG_100.jpg", "IMG_02.jpg"};
  std::sort(names.begin(), names.end(), NaturalLess());
  const std::vector<std::string> want{"IMG_1.jpg", "IMG_2.jpg",  "IMG_02.jpg",
                                      "img_3.jpg", "IMG_10.jpg", "IMG_100.jpg"};
  EXPECT_EQ(names, want);
}

}  // namespace
}  // namespace skylift
