#pragma once

#include <map>
#include <optional>
#include <string>

namespace kesto {

// Query parameters of one request: a name without a value is a flag ("append").
using Params = std::map<std::string, std::optional<std::string>>;

// Endpoint kinds.
enum EndpointType : int { urlTypeCname = 1, urlTypeIP = 2, urlTypeKesto = 3 };

// The parsed endpoint of one client; read-only after Init.
class urlMaker {
  public:
    // Parses the endpoint once. Without a scheme an IP endpoint uses "http" and a
    // host name "https" (certificate-verified): credentials never travel in the
    // clear to a named host unless the configuration says "http://" itself.
    void Init(const std::string& endpoint, bool isCname, bool isProxy);

    // Scheme + "://" + host + path (+ "?" + query).
    std::string getURL(const std::string& bucket, const std::string& object,
                       const std::string& query) const;
    void buildURL(const std::string& bucket, const std::string& object, std::string* host,
                  std::string* path) const;
    // Canonical resource of the signature.
    std::string getResource(const std::string& bucket, const std::string& object,
                            const std::string& subResource) const;

    std::string Scheme;
    std::string NetLoc;
    int Type = urlTypeKesto;
    bool IsProxy = false;
};

// Query-component escaping: letters, digits and "-_.~" stay, a blank becomes
// "+", every other byte "%XX" (upper-case hex).
std::string queryEscape(const std::string& text);
// Decodes "%XX" and "+"; false on a malformed escape.
bool queryUnescape(const std::string& text, std::string* out);
// The object name in a URL path: query escaping with "%20" for blanks.
std::string escapeObject(const std::string& object);
// Sorted "name=value&flag" with both parts query-escaped.
std::string getURLParams(const Params& params);

// A literal IPv4 or IPv6 address.
bool isIPLiteral(const std::string& host);

}  // namespace kesto
