#include <gtest/gtest.h>

#include <string>

#include "settings/TextCipher.h"
#include "text/Digest.h"

namespace skylift {
namespace {

// Key derivation is deliberately slow; one cipher per pass phrase for the whole program.
const TextCipher& Alpha() {
  static const TextCipher c("alpha pass phrase");
  return c;
}
const TextCipher& Beta() {
  static const TextCipher c("beta pass phrase");
  return c;
}

TEST(TextCipher, RoundTrips) {
  std::string big(10 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + 7);
  const struct {
    const char* name;
    std::string plain;
  } cases[] = {
      {"ascii", "flickr-secret-0123456789abcdef"},
      {"one byte", "x"},
      {"non-ascii", "Grüße, ½ € 写真 \xF0\x9F\x93\xB7"},
      {"binary with NULs", std::string("a\0b\0\xff", 5)},
      {"10 KB", big},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string enc = Alpha().Encrypt(c.plain);
    std::string raw;
    ASSERT_TRUE(Base64Decode(enc, raw)) << "output is Base64 text";
    EXPECT_EQ(raw.size(), 1 + 12 + c.plain.size() + 16);
    if (c.plain.size() >= 8) {
      EXPECT_EQ(enc.find(c.plain), std::string::npos);
    }
    const auto dec = Alpha().Decrypt(enc);
    ASSERT_TRUE(dec.has_value());
    EXPECT_EQ(*dec, c.plain);
  }
}

TEST(TextCipher, EmptyStaysEmpty) {
  EXPECT_EQ(Alpha().Encrypt(""), "");
  const auto dec = Alpha().Decrypt("");
  ASSERT_TRUE(dec.has_value());
  EXPECT_EQ(*dec, "");
}

TEST(TextCipher, FreshNonceEveryTime) {
  const std::string a = Alpha().Encrypt("same text");
  const std::string b = Alpha().Encrypt("same text");
  EXPECT_NE(a, b);
  EXPECT_EQ(Alpha().Decrypt(a), "same text");
  EXPECT_EQ(Alpha().Decrypt(b), "same text");
}

TEST(TextCipher, SamePassPhraseInAnotherObjectDeciphers) {
  const TextCipher again("alpha pass phrase");
  EXPECT_EQ(again.Decrypt(Alpha().Encrypt("kept across runs")), "kept across runs");
}

TEST(TextCipher, DamagedTextsFailCleanly) {
  const std::string good = Alpha().Encrypt("account password");
  std::string raw;
  ASSERT_TRUE(Base64Decode(good, raw));

  auto flipped = [&](size_t pos) {
    std::string r = raw;
    r[pos] = static_cast<char>(r[pos] ^ 0x01);
    return Base64Encode(r);
  };
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"flipped version byte", flipped(0)},
      {"flipped nonce byte", flipped(5)},
      {"flipped cipher byte", flipped(14)},
      {"flipped tag byte", flipped(raw.size() - 1)},
      {"cut tag", Base64Encode(raw.substr(0, raw.size() - 3))},
      {"header and tag only", Base64Encode(raw.substr(0, 13) + raw.substr(raw.size() - 16))},
      {"too short", Base64Encode("abc")},
      {"cut Base64", good.substr(0, good.size() - 2)},
      {"not Base64", "this is not base64 at all!"},
      {"Base64 of garbage", Base64Encode(std::string(64, 'G'))},
      {"stray line break", good.substr(0, 8) + "\n" + good.substr(8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Alpha().Decrypt(c.text).has_value());
  }
  EXPECT_FALSE(Beta().Decrypt(good).has_value()) << "other pass phrase";
}

TEST(TextCipher, ProcessCipherFunctions) {
  SetProcessCipher("alpha pass phrase");
  const TextCipher& alpha = ProcessCipher();
  const std::string enc = EncryptText("hub secret");
  std::string plain = "untouched";
  EXPECT_TRUE(DecryptText(enc, plain));
  EXPECT_EQ(plain, "hub secret");

  EXPECT_EQ(EncryptText(""), "");
  EXPECT_TRUE(DecryptText("", plain));
  EXPECT_EQ(plain, "");

  // A reference taken before the cipher is replaced stays usable.
  SetProcessCipher("beta pass phrase");
  EXPECT_EQ(alpha.Decrypt(enc), "hub secret");
  EXPECT_EQ(ProcessCipher().Decrypt(EncryptText("now beta")), "now beta");

  plain = "untouched";
  EXPECT_FALSE(DecryptText(enc, plain)) << "other pass phrase";
  EXPECT_FALSE(DecryptText("%%%%", plain));
  EXPECT_EQ(plain, "untouched");
}

}  // namespace
}  // namespace skylift
