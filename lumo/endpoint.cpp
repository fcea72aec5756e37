#include "lumo/endpoint.h"

#include <algorithm>
#include <cctype>
#include <regex>

namespace lumo {
namespace {

// What a URL's authority may hold; anything else would not parse as a proxy URL.
bool plausibleAuthority(const std::string& host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return std::isalnum(u) || c == '.' || c == '-' || c == '_' || c == ':' || c == '[' ||
               c == ']' || c == '%';
    });
}

}  // namespace

bool containsIPv4(const std::string& host) {
    // Never destroyed: requests on detached tasks may still run at exit.
    static const auto* const pattern = new std::regex(R"(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})");
    return std::regex_search(host, *pattern);
}

EndpointInfo parseEndpoint(const std::string& endpoint, const std::string& project,
                           bool usingHTTP) {
    EndpointInfo info;
    bool explicitScheme = true;
    if (endpoint.rfind("http://", 0) == 0) {
        info.scheme = "http://";
        info.host = endpoint.substr(7);
    } else if (endpoint.rfind("https://", 0) == 0) {
        info.scheme = "https://";
        info.host = endpoint.substr(8);
    } else {
        info.host = endpoint;
        explicitScheme = false;
    }
    const bool ipv4 = containsIPv4(info.host);
    // A bare host name goes over verified TLS; the bare IPv4 proxy form stays plain.
    if (!explicitScheme)
        info.scheme = ipv4 ? "http://" : "https://";
    if (usingHTTP)
        info.scheme = "http://";
    if (ipv4 && plausibleAuthority(info.host))
        info.proxy = info.scheme + info.host;
    info.baseURL =
        project.empty() ? info.scheme + info.host : info.scheme + project + "." + info.host;
    return info;
}

}  // namespace lumo
