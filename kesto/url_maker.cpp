/*
 * Turns a configured endpoint into request URLs and into the canonical resource used for signing.
 * Init parses the scheme and network location once and classifies the host as an IP literal, a
 * CNAME or a service host. buildURL then picks path-style or bucket-subdomain addressing from that
 * kind. The escaping helpers produce query strings and object paths, while getResource uses the
 * bucket and object names unescaped.
 */
#include "kesto/url_maker.h"

#include <arpa/inet.h>

#include "mirel/base/bytes.h"

namespace kesto {
namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

// Host of a network location for the kind test: without the port, and without
// the brackets of an IPv6 literal.
std::string hostForKind(const std::string& netLoc) {
    // "[::1]:80" yields "::1". Without a closing bracket the text is returned as it is, and the IP
    // test then fails.
    if (!netLoc.empty() && netLoc.front() == '[') {
        const auto close = netLoc.find(']');
        if (close != std::string::npos)
            return netLoc.substr(1, close - 1);
        return netLoc;
    }
    const auto colon = netLoc.find(':');
    // Exactly one colon means host:port, and two or more mean a bare IPv6 address. So
    // "example.com:8080" gives "example.com", but "::1" is kept whole.
    if (colon != std::string::npos && netLoc.find(':', colon + 1) == std::string::npos) {
        return netLoc.substr(0, colon);
    }
    return netLoc;  // no port, or a bare IPv6 literal
}

}  // namespace

bool isIPLiteral(const std::string& host) {
    // 16 bytes holds an IPv6 address, the larger of the two forms inet_pton writes.
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

std::string queryEscape(const std::string& text) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            // The high nibble comes first, then the low one: byte 0x2F ('/') becomes "%2F".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

bool queryUnescape(const std::string& text, std::string* out) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            decoded.push_back(' ');
        } else if (c == '%') {
            // Two characters must follow '%'. For "%4" (size 2), i+2 = 2 >= 2, so it fails. On any
            // failure *out is left untouched.
            if (i + 2 >= text.size())
                return false;
            const int hi = mirel::hexDigitValue(text[i + 1]);
            const int lo = mirel::hexDigitValue(text[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            // For example, "%41" gives 4*16+1 = 65, which is 'A'.
            decoded.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            decoded.push_back(c);
        }
    }
    *out = std::move(decoded);
    return true;
}

std::string escapeObject(const std::string& object) {
    const std::string escaped = queryEscape(object);
    std::string out;
    out.reserve(escaped.size());
    for (const char c : escaped) {
        // queryEscape turns a literal '+' into "%2B", so each '+' left here came from a blank.
        // Only blanks become "%20".
        if (c == '+') {
            out += "%20";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string getURLParams(const Params& params) {
    // std::map keeps the names sorted by byte value.
    std::string query;
    for (const auto& [name, value] : params) {
        if (!query.empty())
            query.push_back('&');
        query += queryEscape(name);
        // A name without a value is written bare: {"a": "1 2", "b": no value} gives "a=1+2&b".
        if (value) {
            query.push_back('=');
            query += queryEscape(*value);
        }
    }
    return query;
}

void urlMaker::Init(const std::string& endpoint, bool isCname, bool isProxy) {
    // The scheme prefix is stripped, and everything after it, any path included, becomes NetLoc.
    if (endpoint.rfind("http://", 0) == 0) {
        Scheme = "http";
        NetLoc = endpoint.substr(7);
    } else if (endpoint.rfind("https://", 0) == 0) {
        Scheme = "https";
        NetLoc = endpoint.substr(8);
    } else {
        Scheme = "http";
        NetLoc = endpoint;
    }
    const std::string host = hostForKind(NetLoc);
    // The IP test comes first, so an IP endpoint is never treated as a CNAME, whatever isCname
    // says.
    if (isIPLiteral(host)) {
        Type = urlTypeIP;
    } else {
        Type = isCname ? urlTypeCname : urlTypeKesto;
        // A named host without a scheme goes over verified TLS.
        if (endpoint.rfind("http://", 0) != 0 && endpoint.rfind("https://", 0) != 0)
            Scheme = "https";
    }
    IsProxy = isProxy;
}

void urlMaker::buildURL(const std::string& bucket, const std::string& object, std::string* host,
                        std::string* path) const {
    const std::string escaped = escapeObject(object);
    // CNAME keeps the host and leaves the bucket out of the path. IP uses "/bucket/object". The
    // default puts the bucket in front of the host. Example: bucket "b", object "a b", NetLoc
    // "s.example" gives host "b.s.example" and path "/a%20b".
    switch (Type) {
        case urlTypeCname:
            *host = NetLoc;
            *path = "/" + escaped;
            break;
        case urlTypeIP:
            *host = NetLoc;
            *path = bucket.empty() ? "/" : "/" + bucket + "/" + escaped;
            break;
        default:
            *host = bucket.empty() ? NetLoc : bucket + "." + NetLoc;
            *path = bucket.empty() ? "/" : "/" + escaped;
            break;
    }
}

std::string urlMaker::getURL(const std::string& bucket, const std::string& object,
                             const std::string& query) const {
    std::string host;
    std::string path;
    buildURL(bucket, object, &host, &path);
    std::string url = Scheme + "://" + host + path;
    if (!query.empty())
        url += "?" + query;
    return url;
}

std::string urlMaker::getResource(const std::string& bucket, const std::string& object,
                                  const std::string& subResource) const {
    // Gives "/bucket/object" unescaped, plus "?sub" only when the sub-resource is non-empty. With
    // no bucket the object is ignored. The result does not depend on the endpoint kind.
    const std::string sub = subResource.empty() ? std::string() : "?" + subResource;
    if (bucket.empty())
        return "/" + sub;
    return "/" + bucket + "/" + object + sub;
}

}  // namespace kesto
