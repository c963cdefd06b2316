// skylift-sandbox: local stand-in for the photo services, for tests and demos.
//
//   skylift-sandbox [--port N] [--upload-port N] [--facebook-port N] [--data DIR]
//                   [--approve-all] [--flickr-key K] [--flickr-secret S]
//                   [--facebook-key K] [--facebook-secret S] [--exit-on-stdin-eof] [--verbose]
//                   [--google-accounts-port N] [--picasa-port N] [--tls-cert FILE --tls-key FILE]
//                   [--google-user EMAIL:PASSWORD]... [--bandwidth KBIT] [--latency MS]
//                   [--immich-port N] [--immich-api 2|3] [--immich-key KEY]
//
// Prints one JSON line with its addresses to stdout, then serves until SIGTERM or SIGINT, or
// until stdin reaches end of file when started with --exit-on-stdin-eof (a test that dies
// closes the pipe, so the sandbox never outlives it). The control API is described in Server.h
// and docs/SANDBOX.md.
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "FacebookSide.h"
#include "FlickrSide.h"
#include "GoogleSide.h"
#include "ImmichSide.h"
#include "Server.h"

namespace {

using skylift::sandbox::Options;

void Usage(std::ostream& out) {
  out << "usage: skylift-sandbox [--port N] [--upload-port N] [--facebook-port N] [--data DIR]\n"
         "                       [--approve-all] [--flickr-key K] [--flickr-secret S]\n"
         "                       [--facebook-key K] [--facebook-secret S] [--exit-on-stdin-eof]\n"
         "                       [--verbose] [--version]\n"
         "  --port N             main port on 127.0.0.1 (REST, authorisation, pages, control);\n"
         "                       0 (default) takes any free port\n"
         "  --upload-port N      upload port; 0 (default) takes any free port\n"
         "  --facebook-port N    Facebook's REST server and login page; 0 (default) takes any\n"
         "                       free port\n"
         "  --data DIR           where uploaded files go (default: a fresh temporary folder,\n"
         "                       removed on exit)\n"
         "  --approve-all        approve every authorisation at once\n"
         "  --flickr-key K       Flickr application key (default sandbox-flickr-key)\n"
         "  --flickr-secret S    Flickr shared secret (default sandbox-flickr-secret)\n"
         "  --facebook-key K     Facebook application key (default sandbox-facebook-key)\n"
         "  --facebook-secret S  Facebook application secret (default sandbox-facebook-secret)\n"
         "  --exit-on-stdin-eof  stop when standard input reaches end of file\n"
         "  --verbose            log every call to stderr\n"
         "  --version            print the version and end\n"
         "  -h, --help           print this help and end\n"
         "  --google-accounts-port N  Google's accounts host (HTTPS; needs --tls-cert and\n"
         "                       --tls-key, else it does not start); 0 (default) takes any\n"
         "  --picasa-port N      the Picasa Web Albums host; 0 (default) takes any free port\n"
         "  --tls-cert FILE      PEM certificate of the HTTPS listeners\n"
         "  --tls-key FILE       PEM private key of the HTTPS listeners\n"
         "  --google-user EMAIL:PASSWORD\n"
         "                       a Google account (repeatable) besides sandboxuser@gmail.com\n"
         "                       with the password sandbox-password\n"
         "  --bandwidth KBIT     a slow link: what clients send passes at KBIT kbit/s,\n"
         "                       shared by all listeners (default 0: no limit)\n"
         "  --latency MS         added to every call before it is answered (default 0)\n"
         "  --immich-port N      the Immich server; 0 (default) takes any free port\n"
         "  --immich-api 2|3     the Immich API generation: 2 requires deviceAssetId and\n"
         "                       deviceId with uploads, 3 (default) refuses them\n"
         "  --immich-key KEY     an Immich API key with every permission for sandboxuser\n"
         "                       (default sandbox-immich-key)\n";
}

bool ParsePort(const char* text, int& port) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno || end == text || *end || v < 0 || v > 65535) return false;
  port = static_cast<int>(v);
  return true;
}

// Parses the command line; returns 0 to go on, otherwise the exit code.
int ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char*& out) {
      if (i + 1 >= argc) {
        std::cerr << "skylift-sandbox: " << a << " needs a value\n";
        return false;
      }
      out = argv[++i];
      return true;
    };
    const char* v = nullptr;
    if (a == "--port" || a == "--upload-port" || a == "--facebook-port") {
      if (!value(v)) return 2;
      if (!ParsePort(v, a == "--port" ? o.port : a == "--upload-port" ? o.uploadPort : o.facebookPort)) {
        std::cerr << "skylift-sandbox: " << a << " takes a port number 0-65535, not '" << v << "'\n";
        return 2;
      }
    } else if (a == "--google-accounts-port" || a == "--picasa-port") {
      if (!value(v)) return 2;
      if (!ParsePort(v, a == "--picasa-port" ? o.picasaPort : o.googleAccountsPort)) {
        std::cerr << "skylift-sandbox: " << a << " takes a port number 0-65535, not '" << v << "'\n";
        return 2;
      }
    } else if (a == "--immich-port") {
      if (!value(v)) return 2;
      if (!ParsePort(v, o.immichPort)) {
        std::cerr << "skylift-sandbox: " << a << " takes a port number 0-65535, not '" << v << "'\n";
        return 2;
      }
    } else if (a == "--immich-api") {
      if (!value(v)) return 2;
      if (std::string(v) != "2" && std::string(v) != "3") {
        std::cerr << "skylift-sandbox: --immich-api takes 2 or 3, not '" << v << "'\n";
        return 2;
      }
      o.immichApi = v[0] - '0';
    } else if (a == "--immich-key") {
      if (!value(v)) return 2;
      if (const std::string why = skylift::sandbox::ImmichSide::CheckKeySecret(v); !why.empty()) {
        std::cerr << "skylift-sandbox: --immich-key: " << why << "\n";
        return 2;
      }
      o.immichKey = v;
    } else if (a == "--tls-cert" || a == "--tls-key") {
      if (!value(v)) return 2;
      (a == "--tls-cert" ? o.tlsCert : o.tlsKey) = v;
    } else if (a == "--google-user") {
      if (!value(v)) return 2;
      const std::string text = v;
      const size_t colon = text.find(':');
      const std::string email = text.substr(0, colon);
      const std::string why = skylift::sandbox::GoogleSide::CheckEmail(email);
      if (colon == std::string::npos || !why.empty()) {
        std::cerr << "skylift-sandbox: --google-user takes EMAIL:PASSWORD"
                  << (why.empty() ? std::string() : "; " + why) << "\n";
        return 2;
      }
      o.googleUsers.emplace_back(email, text.substr(colon + 1));
    } else if (a == "--bandwidth" || a == "--latency") {
      if (!value(v)) return 2;
      char* end = nullptr;
      errno = 0;
      const long long n = std::strtoll(v, &end, 10);
      if (errno || end == v || *end || n < 0 || n > 1000000000000LL) {
        std::cerr << "skylift-sandbox: " << a << " takes a number, 0 or more, not '" << v << "'\n";
        return 2;
      }
      (a == "--bandwidth" ? o.bandwidthKbit : o.latencyMs) = n;
    } else if (a == "--data") {
      if (!value(v)) return 2;
      o.dataDir = v;
    } else if (a == "--flickr-key") {
      if (!value(v)) return 2;
      o.flickrKey = v;
    } else if (a == "--flickr-secret") {
      if (!value(v)) return 2;
      o.flickrSecret = v;
    } else if (a == "--facebook-key") {
      if (!value(v)) return 2;
      o.facebookKey = v;
    } else if (a == "--facebook-secret") {
      if (!value(v)) return 2;
      o.facebookSecret = v;
    } else if (a == "--approve-all") {
      o.approveAll = true;
    } else if (a == "--exit-on-stdin-eof") {
      o.exitOnStdinEof = true;
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (a == "--help" || a == "-h") {
      Usage(std::cout);
      return -1;
    } else if (a == "--version") {
      std::cout << "skylift-sandbox " SKYLIFT_VERSION "\n";
      return -1;
    } else {
      std::cerr << "skylift-sandbox: unknown argument '" << a << "'\n";
      Usage(std::cerr);
      return 2;
    }
  }
  if (o.port != 0 && o.port == o.uploadPort) {
    std::cerr << "skylift-sandbox: --port and --upload-port must differ\n";
    return 2;
  }
  if (o.facebookPort != 0 && (o.facebookPort == o.port || o.facebookPort == o.uploadPort)) {
    std::cerr << "skylift-sandbox: --facebook-port must differ from the other ports\n";
    return 2;
  }
  if (o.tlsCert.empty() != o.tlsKey.empty()) {
    std::cerr << "skylift-sandbox: --tls-cert and --tls-key go together\n";
    return 2;
  }
  const int ports[] = {o.port,       o.uploadPort, o.facebookPort, o.googleAccountsPort,
                       o.picasaPort, o.immichPort};
  for (size_t i = 3; i < std::size(ports); ++i) {
    for (size_t k = 0; k < i; ++k) {
      if (ports[i] != 0 && ports[i] == ports[k]) {
        std::cerr
            << "skylift-sandbox: --google-accounts-port, --picasa-port and --immich-port must differ from "
               "the other ports\n";
        return 2;
      }
    }
  }
  return 0;
}

// Blocks until SIGTERM or SIGINT arrives, or stdin ends when asked to watch it.
void WaitForStop(int signalFd, bool watchStdin) {
  for (;;) {
    pollfd fds[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const int n = poll(fds, watchStdin ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents & POLLIN) return;
    if (watchStdin && fds[1].revents) {
      char buf[256];
      const ssize_t r = read(STDIN_FILENO, buf, sizeof buf);
      if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) return;
      if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL) && r <= 0) return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const int rc = ParseArgs(argc, argv, options)) return rc < 0 ? 0 : rc;

  // Signals are read from a descriptor by the main thread; every thread started later
  // inherits the blocked mask.
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  pthread_sigmask(SIG_BLOCK, &mask, nullptr);
  signal(SIGPIPE, SIG_IGN);
  const int signalFd = signalfd(-1, &mask, SFD_CLOEXEC);
  if (signalFd < 0) {
    std::perror("skylift-sandbox: signalfd");
    return 1;
  }

  bool ownData = false;
  std::error_code ec;
  if (options.dataDir.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path(ec) / "skylift-sandbox-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      std::perror("skylift-sandbox: cannot create a data folder");
      return 1;
    }
    options.dataDir = tmpl;
    ownData = true;
  } else {
    std::filesystem::create_directories(options.dataDir, ec);
    if (ec || !std::filesystem::is_directory(options.dataDir)) {
      std::cerr << "skylift-sandbox: cannot use data folder " << options.dataDir << "\n";
      return 1;
    }
    options.dataDir = std::filesystem::absolute(options.dataDir).lexically_normal().string();
  }

  int rc = 0;
  {
    skylift::sandbox::Server server(options);
    server.AddSide(std::make_unique<skylift::sandbox::FlickrSide>(server, options.flickrKey,
                                                                  options.flickrSecret, options.approveAll));
    server.AddSide(std::make_unique<skylift::sandbox::FacebookSide>(
        server, options.facebookKey, options.facebookSecret, options.approveAll, options.facebookPort));
    server.AddSide(std::make_unique<skylift::sandbox::GoogleSide>(
        server, skylift::sandbox::GoogleOptions{options.googleAccountsPort, options.picasaPort,
                                                options.tlsCert, options.tlsKey, options.googleUsers}));
    server.AddSide(std::make_unique<skylift::sandbox::ImmichSide>(
        server, skylift::sandbox::ImmichOptions{options.immichPort, options.immichApi, options.immichKey,
                                                options.tlsCert, options.tlsKey}));
    std::string error;
    if (!server.Start(error)) {
      std::cerr << "skylift-sandbox: " << error << "\n";
      rc = 1;
    } else {
      const std::string line = server.StartLine() + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
      WaitForStop(signalFd, options.exitOnStdinEof);
      server.Stop();
    }
  }
  if (ownData) std::filesystem::remove_all(options.dataDir, ec);
  close(signalFd);
  return rc;
}
