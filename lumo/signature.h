#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace lumo {

// Header map of one request: name as written by the pipeline to one value.
using HeaderMap = std::map<std::string, std::string>;

// "Sun, 06 Nov 1994 08:49:37 GMT": RFC 1123 in GMT, English names, whatever the
// process's locale and time zone. Thread-safe.
std::string formatRFC1123(std::chrono::system_clock::time_point when);
std::string nowRFC1123();

// The text that is signed: method, Content-MD5, Content-Type, Date, the
// canonical "x-log-"/"x-xevu-" header block and the canonical resource, joined
// by line feeds. Sets `error` ("Can't find 'Date' header", or the URL parse
// failure) and returns empty on failure.
std::string stringToSign(const std::string& method, const std::string& path,
                         const HeaderMap& headers, std::string& error);

struct SignResult {
    std::string signature;  // Base64 of HMAC-SHA1, 28 characters
    std::string error;      // empty on success
};

// Signature of one request with the access key secret. Pure; thread-safe.
SignResult signature(const std::string& secret, const std::string& method, const std::string& path,
                     const HeaderMap& headers);

// Base64 (standard alphabet, padded) of HMAC-SHA1(key, data).
std::string hmacSha1Base64(const std::string& key, const std::string& data);
// MD5 of `data` as 32 upper-case hexadecimal digits.
std::string md5UpperHex(const std::string& data);

}  // namespace lumo
