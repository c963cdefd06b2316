// Every account test runs with the same known pass phrase; a cheap key derivation keeps each
// test process quick under the sanitizers.
#include <gtest/gtest.h>

#include "settings/TextCipher.h"

namespace {

class CipherEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { skylift::SetProcessCipher("test pass phrase", 1000); }
};

[[maybe_unused]] ::testing::Environment* const kCipherEnv =
    ::testing::AddGlobalTestEnvironment(new CipherEnvironment);

}  // namespace
