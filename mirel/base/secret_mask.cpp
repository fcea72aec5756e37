// hideSecretField: masks the values of secret JSON members before a line is logged.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

#include "mirel/base/logger.h"

namespace mirel {
namespace {

// Compared ignoring case, as the controller's own decoder matches keys.
// "token" is the temporary security token a result's "extra" object carries.
constexpr std::array<std::string_view, 16> kSecretKeys = {
    "password",
    "encKey",
    "authKey",
    "asKeyId",
    "asKeySecret",
    "stsToken",
    "dataLinkPrivateKey",
    "dataLinkCertificate",
    "serverCaCertificate",
    "key",
    "oldPassword",
    "newPassword",
    "ZantivpnKey",
    "TunnelKeys",
    "linkToken",
    "token",
};

constexpr std::string_view kMask = "********";

bool isSecretKey(std::string_view key) {
    return std::any_of(kSecretKeys.begin(), kSecretKeys.end(), [&](std::string_view secret) {
        return secret.size() == key.size() &&
               std::equal(secret.begin(), secret.end(), key.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) ==
                          std::tolower(static_cast<unsigned char>(b));
               });
    });
}

bool isKeyChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The text is either plain JSON (strings delimited by ") or JSON quoted inside
// another string (strings delimited by \"). `Quoting` tells a scanner which.
struct Quoting {
    bool escaped;
    size_t width() const { return escaped ? 2 : 1; }
    // Is there a string delimiter at `pos`?
    bool quoteAt(std::string_view text, size_t pos) const {
        if (escaped)
            return pos + 1 < text.size() && text[pos] == '\\' && text[pos + 1] == '"';
        return pos < text.size() && text[pos] == '"';
    }
};

size_t skipSpace(std::string_view text, size_t pos) {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    return pos;
}

// `pos` is just inside a string's opening delimiter; returns the position of
// its closing delimiter, or npos if the text ends first.
size_t stringEnd(std::string_view text, size_t pos, Quoting q) {
    while (pos < text.size()) {
        if (!q.escaped) {
            if (text[pos] == '\\') {
                pos += 2;
                continue;
            }
            if (text[pos] == '"')
                return pos;
            ++pos;
            continue;
        }
        // Inside quoted JSON a delimiter is \" with exactly one backslash; an
        // escaped quote in the inner value shows as \\\".
        if (text[pos] == '\\') {
            size_t run = 0;
            while (pos + run < text.size() && text[pos + run] == '\\') ++run;
            if (pos + run < text.size() && text[pos + run] == '"' && run == 1)
                return pos;
            pos += run + 1;
            continue;
        }
        ++pos;
    }
    return std::string_view::npos;
}

// Returns the end (one past) of the JSON value starting at `pos`, or npos when
// the text ends inside it.
size_t valueEnd(std::string_view text, size_t pos, Quoting q) {
    if (q.quoteAt(text, pos)) {
        const size_t close = stringEnd(text, pos + q.width(), q);
        return close == std::string_view::npos ? close : close + q.width();
    }
    if (text[pos] == '[' || text[pos] == '{') {
        int depth = 0;
        while (pos < text.size()) {
            if (q.quoteAt(text, pos)) {
                const size_t close = stringEnd(text, pos + q.width(), q);
                if (close == std::string_view::npos)
                    return close;
                pos = close + q.width();
                continue;
            }
            const char c = text[pos];
            if (c == '[' || c == '{')
                ++depth;
            if (c == ']' || c == '}') {
                if (--depth == 0)
                    return pos + 1;
            }
            ++pos;
        }
        return std::string_view::npos;
    }
    // A number or literal.
    while (pos < text.size() && text[pos] != ',' && text[pos] != '}' && text[pos] != ']' &&
           text[pos] != '\\' && !std::isspace(static_cast<unsigned char>(text[pos])))
        ++pos;
    return pos;
}

}  // namespace

std::string hideSecretField(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;  // text[0, copied) is already in `out`
    size_t pos = 0;
    while ((pos = text.find('"', pos)) != std::string_view::npos) {
        const Quoting q{pos > 0 && text[pos - 1] == '\\'};
        size_t key_end = pos + 1;
        while (key_end < text.size() && isKeyChar(text[key_end])) ++key_end;
        const std::string_view key = text.substr(pos + 1, key_end - pos - 1);
        if (key.empty() || !q.quoteAt(text, key_end) || !isSecretKey(key)) {
            pos = key_end > pos + 1 ? key_end : pos + 1;
            continue;
        }
        size_t colon = skipSpace(text, key_end + q.width());
        if (colon >= text.size() || text[colon] != ':') {
            pos = key_end + q.width();
            continue;
        }
        const size_t value = skipSpace(text, colon + 1);
        if (value >= text.size())
            break;
        const size_t end = valueEnd(text, value, q);
        // A string keeps its delimiters; any other value becomes a masked string.
        const std::string_view delimiter = q.escaped ? "\\\"" : "\"";
        out.append(text.substr(copied, value - copied));
        out += delimiter;
        out += kMask;
        out += delimiter;
        if (end == std::string_view::npos) {
            // The text ends inside the secret: nothing after it is kept.
            return out;
        }
        copied = pos = end;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace mirel
