#pragma once
// The sandbox's own reading of OAuth 1.0a requests: where the protocol fields may travel
// (query, form body, Authorization header) and the HMAC-SHA1 signature a request must carry.
// Written from RFC 5849 for the sandbox alone; it shares nothing with the clients' signing.
#include <string>

#include "SandboxText.h"

namespace httplib {
struct Request;
}

namespace skylift::sandbox {

// Every parameter of a request, decoded, in arrival order: the query, then a form body
// (application/x-www-form-urlencoded), then the oauth_* fields of an "Authorization: OAuth" header.
// `formBody` false: the body is not read (a multipart upload collects its fields itself).
Pairs OAuthRequestParams(const httplib::Request& req, bool formBody);

// "http://" + the Host header in lower case (":80" left out) + the request's path.
std::string OAuthRequestUri(const httplib::Request& req);

// The signature the request should carry: HMAC-SHA1 keyed with both secrets over
// METHOD & URI & the sorted, encoded parameters (oauth_signature left out).
std::string OAuthExpectedSignature(const std::string& httpMethod, const std::string& uri, const Pairs& params,
                                   const std::string& consumerSecret, const std::string& tokenSecret);

// True when the name is one of the protocol's (oauth_...).
bool IsOAuthField(const std::string& name);

}  // namespace skylift::sandbox
