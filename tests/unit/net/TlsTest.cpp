// Certificate checks stay on: a self-signed server is refused until its certificate is the
// configured CA bundle, and then only under the name the certificate carries.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "TempDir.h"
#include "net/HttpClient.h"

namespace skylift {
namespace {

// A one-certificate HTTPS peer on 127.0.0.1 answering "ok" to every request.
class TlsServer {
 public:
  explicit TlsServer(const std::string& certPath) {
    // The client may hang up first (a refused certificate); that must not kill the test.
    ::signal(SIGPIPE, SIG_IGN);
    key_ = EVP_EC_gen("P-256");
    cert_ = X509_new();
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert_), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 3600);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    X509_set_issuer_name(cert_, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert_, cert_, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      X509_add_ext(cert_, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert_, key_, EVP_sha256());
    FILE* f = std::fopen(certPath.c_str(), "w");
    PEM_write_X509(f, cert_);
    std::fclose(f);

    ssl_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ssl_, cert_);
    SSL_CTX_use_PrivateKey(ssl_, key_);

    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool bound = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0;
    EXPECT_TRUE(bound) << "no port on 127.0.0.1";
    if (bound) ::listen(fd_, 4);  // unbound, listen would take a port on every address
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }

  ~TlsServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    SSL_CTX_free(ssl_);
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }

  std::string url(const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(port_) + "/x";
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      SSL* s = SSL_new(ssl_);
      SSL_set_fd(s, c);
      if (SSL_accept(s) == 1) {
        std::string in;
        char buf[4096];
        while (in.find("\r\n\r\n") == std::string::npos) {
          const int n = SSL_read(s, buf, sizeof buf);
          if (n <= 0) break;
          in.append(buf, static_cast<size_t>(n));
        }
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        SSL_write(s, reply.data(), static_cast<int>(reply.size()));
        SSL_shutdown(s);
      }
      SSL_free(s);
      ::close(c);
    }
  }

  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  SSL_CTX* ssl_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(HttpClientTls, CertificatesAreCheckedAgainstTheConfiguredBundle) {
  test::TempDir dir;
  const std::string bundle = dir.file("ca.pem");
  TlsServer server(bundle);

  auto kindOf = [](HttpClient& http, const std::string& url) {
    try {
      http.Get(url);
    } catch (const HttpTransportError& e) {
      return e.kind();
    }
    return HttpTransportError::Kind::Other;
  };

  HttpClient system;  // the system's store does not know this certificate
  EXPECT_EQ(kindOf(system, server.url()), HttpTransportError::Kind::Tls);

  HttpClientOptions o;
  o.caBundle = bundle;
  HttpClient trusting(o);
  EXPECT_EQ(trusting.Get(server.url()), "ok");
  // The certificate names 127.0.0.1 only: another name for the same server is refused.
  EXPECT_EQ(kindOf(trusting, server.url("localhost")), HttpTransportError::Kind::Tls);

  o.caBundle = dir.file("missing.pem");
  HttpClient missing(o);
  EXPECT_EQ(kindOf(missing, server.url()), HttpTransportError::Kind::Tls);
}

}  // namespace
}  // namespace skylift
