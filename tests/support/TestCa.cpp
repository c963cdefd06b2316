#include "TestCa.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace skylift::test {
namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("TestCa: " + what + " failed"); }

struct X509Deleter {
  void operator()(X509* p) const { X509_free(p); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

KeyPtr NewKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) Fail("key generation");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) Fail("extension " + value);
  const int ok = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  if (!ok) Fail("adding extension " + value);
}

// A certificate for `subjectKey` named `cn`, not yet signed; issuer name from `issuer` (itself
// when null).
X509Ptr NewCert(EVP_PKEY* subjectKey, const std::string& cn, X509* issuer) {
  X509Ptr cert(X509_new());
  if (!cert) Fail("X509_new");
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) Fail("serial number");
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  if (!bn || !BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()))) Fail("serial number");
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 86400);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Skylift tests"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  if (X509_set_pubkey(cert.get(), subjectKey) != 1) Fail("public key");
  return cert;
}

void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) Fail("opening " + path);
  const bool ok = cert ? PEM_write_X509(f, cert) == 1
                       : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (std::fclose(f) != 0 || !ok) Fail("writing " + path);
}

bool IsIpAddress(const std::string& name) {
  unsigned char buf[16];
  return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

}  // namespace

TestCa::TestCa(const std::string& dir, const std::string& commonName) : dir_(dir) {
  KeyPtr key = NewKey();
  X509Ptr cert = NewCert(key.get(), commonName, nullptr);
  AddExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) Fail("signing the CA certificate");
  certFile_ = dir_ + "/" + "test-ca.crt";
  WritePem(certFile_, cert.get(), nullptr);
  key_ = key.release();
  cert_ = cert.release();
}

TestCa::~TestCa() {
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
  X509_free(static_cast<X509*>(cert_));
}

IssuedCert TestCa::Issue(const std::string& stem, const std::vector<std::string>& names) const {
  if (names.empty()) Fail("a certificate without names");
  auto* caCert = static_cast<X509*>(cert_);
  KeyPtr key = NewKey();
  X509Ptr cert = NewCert(key.get(), names.front(), caCert);
  std::string alt;
  for (const auto& n : names)
    alt += (alt.empty() ? "" : ",") + std::string(IsIpAddress(n) ? "IP:" : "DNS:") + n;
  AddExtension(cert.get(), caCert, NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(cert.get(), caCert, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  AddExtension(cert.get(), caCert, NID_ext_key_usage, "serverAuth");
  AddExtension(cert.get(), caCert, NID_subject_alt_name, alt);
  AddExtension(cert.get(), caCert, NID_authority_key_identifier, "keyid:always");
  if (X509_sign(cert.get(), static_cast<EVP_PKEY*>(key_), EVP_sha256()) <= 0) Fail("signing " + stem);
  IssuedCert out{dir_ + "/" + stem + ".crt", dir_ + "/" + stem + ".key"};
  WritePem(out.certFile, cert.get(), nullptr);
  WritePem(out.keyFile, nullptr, key.get());
  return out;
}

}  // namespace skylift::test
