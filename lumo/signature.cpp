/*
 * Builds the signing text of a log-service request and signs it. The request's headers and target
 * are first reduced to a canonical form, then joined with the method and the Content-MD5,
 * Content-Type and Date values. The result is HMAC-SHA1 signed with the secret and Base64 encoded.
 * The anonymous helpers do the canonicalisation: trim and lower work on header names, unescape and
 * escapePath re-encode the path, and canonicalResource adds the sorted query. stringToSign reports
 * failure only through its error argument, which signature checks before it signs.
 */
#include "lumo/signature.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "http/http_date.h"
#include "mirel/base/bytes.h"
#include "mirel/base/digest.h"

namespace lumo {
namespace {

// Strips leading and trailing whitespace. The reverse search stops at `begin`, so an all-space
// text gives an empty string and the two iterators never cross.
std::string trim(const std::string& text) {
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    auto begin = std::find_if_not(text.begin(), text.end(), isSpace);
    auto end = std::find_if_not(text.rbegin(), std::string::const_reverse_iterator(begin), isSpace);
    return std::string(begin, end.base());
}

// Each byte goes through unsigned char, so bytes above 0x7F never reach tolower as negative
// values.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Percent-decoding; `plusIsSpace` for query components.
bool unescape(const std::string& in, bool plusIsSpace, std::string& out, std::string& error) {
    // `out` is cleared first, so after a failure it holds only the part decoded before the bad
    // escape.
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%') {
            // A '%' needs two hexadecimal digits after it: "%4" at the end fails, and so does
            // "%G1". The error quotes up to three bytes starting at the '%'.
            if (i + 2 >= in.size() || mirel::hexDigitValue(in[i + 1]) < 0 ||
                mirel::hexDigitValue(in[i + 2]) < 0) {
                std::string bad = in.substr(i, 3);
                error = "invalid URL escape \"" + bad + "\"";
                return false;
            }
            // Example: "%2F" decodes to 2*16+15 = 47, a '/'.
            out += static_cast<char>(mirel::hexDigitValue(in[i + 1]) * 16 +
                                     mirel::hexDigitValue(in[i + 2]));
            i += 2;
        } else if (plusIsSpace && in[i] == '+') {
            out += ' ';
        } else {
            out += in[i];
        }
    }
    return true;
}

// Characters a path keeps unescaped (RFC 3986 unreserved plus the path's
// sub-delimiters that URL libraries leave alone).
bool pathKeeps(unsigned char c) {
    if (std::isalnum(c))
        return true;
    switch (c) {
        case '-':
        case '_':
        case '.':
        case '~':
        case '$':
        case '&':
        case '+':
        case ',':
        case '/':
        case ':':
        case ';':
        case '=':
        case '@':
            return true;
        default:
            return false;
    }
}

// Each byte outside pathKeeps becomes '%' followed by two upper-case hex digits. A space (0x20)
// gives "%20" and a '?' gives "%3F"; bytes above 0x7F are escaped the same way.
std::string escapePath(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (pathKeeps(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

// Canonical resource: the escaped path, then "?" and the query sorted by key
// when there is one.
bool canonicalResource(const std::string& target, std::string& out, std::string& error) {
    // Example: "/logstores/a%20b?b=2&a=1" unescapes to "/logstores/a b", which re-escapes to
    // "/logstores/a%20b". The sorted query then gives "/logstores/a%20b?a=1&b=2". Only the path
    // can make this fail, and its error is prefixed with the whole target.
    const size_t q = target.find('?');
    const std::string rawPath = target.substr(0, q);
    const std::string rawQuery = q == std::string::npos ? "" : target.substr(q + 1);
    std::string path;
    if (!unescape(rawPath, false, path, error)) {
        error = "parse \"" + target + "\": " + error;
        return false;
    }
    out = escapePath(path);
    if (rawQuery.empty())
        return true;

    std::map<std::string, std::vector<std::string>> params;
    size_t start = 0;
    while (start <= rawQuery.size()) {
        size_t end = rawQuery.find('&', start);
        if (end == std::string::npos)
            end = rawQuery.size();
        const std::string part = rawQuery.substr(start, end - start);
        start = end + 1;
        if (part.empty())
            continue;
        // Each part is split at its first '='. A part without '=' gets an empty value, and a part
        // whose key or value fails to unescape is skipped without being reported.
        const size_t eq = part.find('=');
        std::string key, value;
        if (!unescape(part.substr(0, eq), true, key, error))
            continue;
        if (eq != std::string::npos && !unescape(part.substr(eq + 1), true, value, error))
            continue;
        params[key].push_back(value);
    }
    // Skipped query parts leave their unescape message in `error`. Clearing it keeps stringToSign
    // and signature from treating that message as a failure.
    error.clear();
    if (params.empty())
        return true;
    out += '?';
    bool first = true;
    for (const auto& [key, values] : params) {
        if (!first)
            out += '&';
        first = false;
        for (const auto& value : values) out += key + "=" + value;
    }
    return true;
}

}  // namespace

std::string formatRFC1123(std::chrono::system_clock::time_point when) {
    return mirel::http::httpDate(when);
}

std::string nowRFC1123() {
    return formatRFC1123(std::chrono::system_clock::now());
}

std::string stringToSign(const std::string& method, const std::string& path,
                         const HeaderMap& headers, std::string& error) {
    error.clear();
    const auto valueOf = [&](const char* name) {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    };
    // Only an entry named exactly "Date" counts. Content-MD5 and Content-Type are also looked up
    // by exact name, and each is signed as an empty field when absent.
    auto date = headers.find("Date");
    if (date == headers.end()) {
        error = "Can't find 'Date' header";
        return {};
    }

    std::map<std::string, std::string> canonical;  // sorted by name
    for (const auto& [name, value] : headers) {
        // Names are lowered and trimmed before the prefix test, so "X-Log-Apiversion" qualifies.
        // When two names lower to the same key, the one whose original name sorts later in the map
        // wins.
        const std::string key = trim(lower(name));
        if (key.rfind("x-log-", 0) == 0 || key.rfind("x-xevu-", 0) == 0) {
            canonical[key] = trim(value);
        }
    }
    std::string block;
    for (const auto& [name, value] : canonical) {
        if (!block.empty())
            block += '\n';
        block += name + ":" + value;
    }

    std::string resource;
    if (!canonicalResource(path, resource, error))
        return {};

    // Every field is followed by a line feed even when it is empty. With no Content-MD5, no
    // Content-Type and no qualifying header, the method is followed by three line feeds, then the
    // date, two line feeds and the resource.
    return method + "\n" + valueOf("Content-MD5") + "\n" + valueOf("Content-Type") + "\n" +
           date->second + "\n" + block + "\n" + resource;
}

SignResult signature(const std::string& secret, const std::string& method, const std::string& path,
                     const HeaderMap& headers) {
    SignResult result;
    const std::string text = stringToSign(method, path, headers, result.error);
    // When the text could not be built, no signing happens and `signature` stays empty.
    if (!result.error.empty())
        return result;
    result.signature = hmacSha1Base64(secret, text);
    return result;
}

std::string hmacSha1Base64(const std::string& key, const std::string& data) {
    return mirel::base64Text(mirel::hmacSha1(key, data));
}

std::string md5UpperHex(const std::string& data) {
    return mirel::hexText(mirel::md5(data), mirel::HexCase::Upper);
}

}  // namespace lumo
