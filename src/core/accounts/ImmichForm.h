#pragma once
// What the account forms of the window and the terminal do with an Immich server and its key
// before the account is made: the address checked (and the warning of plain http said before
// the key goes out), a key read from a file, and the "Test" of the key.
#include <memory>
#include <string>

#include "net/AbortSignal.h"
#include "net/HttpClient.h"

namespace skylift {

// Whether the address may be used. True with `warning` set (from the language tables) for plain
// http to this machine or a private network; false with the reason in `error`. May resolve the
// host name, so not on a user-interface thread.
bool CheckImmichServer(const std::string& address, std::string& warning, std::string& error);

// Whether an address as typed is plain http (what the form shows its warning for while the user
// types, before anything is resolved).
bool IsPlainHttpAddress(const std::string& address);

// The first line of a small file holding an API key, trimmed. False with the reason.
bool ReadKeyFile(const std::string& path, std::string& key, std::string& error);

struct ImmichKeyTest {
  bool ok = false;      // the key reads the user and has every permission Skylift needs
  std::string message;  // for the form: who the key signs in as, or what is missing and why
};

// Reads the user and the key's permissions from the server; never throws. `abort`, when given,
// ends the requests at once (the form was closed).
ImmichKeyTest TestImmichKey(const std::string& address, const std::string& key, const HttpClientOptions& http,
                            std::shared_ptr<AbortSignal> abort = nullptr);

}  // namespace skylift
