#pragma once
// The Immich session: an account on the user's own Immich server, reached with its address and
// an API key (ImmichClient). The account keeps the address (Account::server), the key
// (Account::password, enciphered in the file), the user's id (sessionId), name and e-mail.
//
// A run asks the server once which files it holds (FindKnownFiles, one bulk check by SHA-1), so
// that no byte of those is sent; every upload carries its checksum as well, so a file the server
// holds is answered as a duplicate rather than stored twice. Uploaded and duplicate files are
// put into the chosen album. Files go up several at once (MaxInFlight), each worker on an HTTP
// client of its own; the album additions of the files done are made in one call per Collect.
#include <cstddef>
#include <memory>
#include <string>

#include "accounts/ServiceSession.h"
#include "net/HttpClient.h"
#include "net/Retry.h"

namespace skylift {

struct ImmichSessionOptions {
  HttpClientOptions http;  // TLS against the system store or the configured CA file, never off
  RetryPolicy retry;
  size_t workers = 3;  // uploads at once, 1 to 8
};

std::unique_ptr<ServiceSession> MakeImmichSession(ImmichSessionOptions options);

// The store of checksums beside an account file ("skylift-immich-checksums" in its folder).
std::string ImmichChecksumStorePath(const std::string& accountFile);

}  // namespace skylift
