#pragma once

#include <string>

#include "kesto/errors.h"
#include "kesto/url_maker.h"

namespace kesto {

struct Config;

// Whether a query parameter takes part in the canonical resource.
bool isParamSign(const std::string& name);
// Signed parameters, sorted, "name=value" or "name", joined by "&"; nothing escaped.
std::string getSubResource(const Params& params);

// Method, Content-MD5, Content-Type, Date, the sorted "x-kesto-" headers and the
// canonical resource, each but the last ended by a line feed.
std::string stringToSign(const std::string& method, const Headers& headers,
                         const std::string& resource);

// Base64 of the HMAC-SHA1 of the string to sign keyed with `secret`. Writes a
// debug line (secrets masked) when the configuration's LogLevel asks for it.
std::string getSignedStr(const Config& config, const void* requestId, const std::string& method,
                         const Headers& headers, const std::string& resource,
                         const std::string& secret);

// "KESTO " + id + ":" + signature.
std::string authorizationValue(const std::string& accessKeyID, const std::string& signature);

}  // namespace kesto
