#pragma once

#include <string>

namespace lumo {

// Where the requests of one project go.
struct EndpointInfo {
    std::string scheme;   // "http://" or "https://"
    std::string host;     // the endpoint without its scheme
    std::string baseURL;  // scheme + project + "." + host (scheme + host without project)
    std::string proxy;    // for an IPv4 endpoint: scheme + host, which serves as the proxy
};

// Splits an endpoint ("host[:port]" or "scheme://host[:port]"; the scheme
// prefixes are matched case-sensitively). Without a scheme a host name gets
// "https://" and an IPv4 endpoint (the service's proxy form) "http://".
// `usingHTTP` forces "http://".
EndpointInfo parseEndpoint(const std::string& endpoint, const std::string& project,
                           bool usingHTTP = false);

// Does `host` contain four dot-separated groups of one to three digits, anywhere?
bool containsIPv4(const std::string& host);

}  // namespace lumo
