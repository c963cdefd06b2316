// Every account test runs with the same known pass phrase, derived once for the program.
#include <gtest/gtest.h>

#include "settings/TextCipher.h"

namespace {

class CipherEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { skylift::SetProcessCipher("test pass phrase"); }
};

[[maybe_unused]] ::testing::Environment* const kCipherEnv =
    ::testing::AddGlobalTestEnvironment(new CipherEnvironment);

}  // namespace
