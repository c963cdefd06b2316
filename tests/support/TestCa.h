#pragma once
// A throw-away certificate authority for TLS tests, made at run time with libcrypto: a CA
// certificate and server certificates it signs, written as PEM files into a given folder.
// Clients under test are told to trust the CA's file; nothing is added to the system's store.
//
//   skylift::test::TempDir dir;
//   skylift::test::TestCa ca(dir.path());
//   auto server = ca.Issue("server", {"127.0.0.1", "localhost"});
//   // start a server with server.certFile / server.keyFile, trust ca.certFile()
#include <string>
#include <vector>

namespace skylift::test {

struct IssuedCert {
  std::string certFile;
  std::string keyFile;
};

class TestCa {
 public:
  // A new CA with a fresh P-256 key, valid from an hour ago for two days. Throws
  // std::runtime_error when libcrypto fails.
  explicit TestCa(const std::string& dir, const std::string& commonName = "Skylift Test CA");
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The CA certificate (PEM): what a client is told to trust.
  const std::string& certFile() const { return certFile_; }

  // A server certificate signed by this CA, for `names` (IPv4/IPv6 addresses become IP names,
  // everything else DNS names), written as <dir>/<stem>.crt and <dir>/<stem>.key.
  IssuedCert Issue(const std::string& stem, const std::vector<std::string>& names) const;

 private:
  std::string dir_;
  std::string certFile_;
  void* key_ = nullptr;   // EVP_PKEY*
  void* cert_ = nullptr;  // X509*
};

}  // namespace skylift::test
