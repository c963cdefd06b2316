#pragma once
// Digests (MD5, SHA-1, SHA-256) and Base64 over OpenSSL libcrypto.
#include <memory>
#include <string>
#include <string_view>

namespace skylift {

enum class DigestAlgorithm { Md5, Sha1, Sha256 };

// A digest fed piece by piece, for data that is never whole in memory.
class Digest {
 public:
  explicit Digest(DigestAlgorithm algorithm);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void Update(std::string_view data);
  // The digest's bytes; the object is spent afterwards.
  std::string Finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The digest of everything readable from `fd` (from its current offset to the end), read in
// blocks; throws std::runtime_error naming `name` when reading fails.
std::string DigestOfDescriptor(int fd, DigestAlgorithm algorithm, const std::string& name);
// The digest of a whole file; throws std::runtime_error when it cannot be opened or read.
std::string DigestOfFile(const std::string& path, DigestAlgorithm algorithm);
// Bytes as lower-case hexadecimal digits.
std::string HexOf(std::string_view bytes);

// MD5 (RFC 1321) as 32 lower-case hexadecimal digits.
std::string MD5Hex(std::string_view data);

// Standard Base64 with padding, no line breaks.
std::string Base64Encode(std::string_view data);
// False on any character outside the alphabet or a bad length.
bool Base64Decode(std::string_view text, std::string& out);

}  // namespace skylift
