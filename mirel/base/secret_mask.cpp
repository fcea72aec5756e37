// hideSecretField: masks the values of secret JSON members before a line is logged.
#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

#include "mirel/base/bytes.h"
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
// its closing delimiter, or npos if the text ends first. Quoted JSON may also
// end first, cut short where the string that holds it ends: `cut` turns true and
// the position is that of the quote that ends the holding string.
size_t stringEnd(std::string_view text, size_t pos, Quoting q, bool& cut) {
    cut = false;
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
        // escaped quote in the inner value shows as \\\". A quote after an even
        // run of backslashes (none included) ends the string holding the JSON.
        if (text[pos] == '\\' || text[pos] == '"') {
            size_t run = 0;
            while (pos + run < text.size() && text[pos + run] == '\\') ++run;
            if (pos + run < text.size() && text[pos + run] == '"') {
                if (run == 1)
                    return pos;
                if (run % 2 == 0) {
                    cut = true;
                    return pos + run;
                }
            }
            pos += run + 1;
            continue;
        }
        ++pos;
    }
    return std::string_view::npos;
}

// Returns the end (one past) of the JSON value starting at `pos`, or npos when
// the text ends inside it. Quoted JSON cut short ends the value where the string
// holding it ends (that quote is not the value's).
size_t valueEnd(std::string_view text, size_t pos, Quoting q) {
    bool cut = false;
    if (q.quoteAt(text, pos)) {
        const size_t close = stringEnd(text, pos + q.width(), q, cut);
        return close == std::string_view::npos || cut ? close : close + q.width();
    }
    if (text[pos] == '[' || text[pos] == '{') {
        int depth = 0;
        while (pos < text.size()) {
            if (q.quoteAt(text, pos)) {
                const size_t close = stringEnd(text, pos + q.width(), q, cut);
                if (close == std::string_view::npos || cut)
                    return close;
                pos = close + q.width();
                continue;
            }
            const char c = text[pos];
            if (q.escaped && c == '"')
                return pos;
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
    // A number or literal. A quote ends it too: inside quoted JSON cut short, it
    // closes the string that holds the JSON, which is not the secret's to take.
    while (pos < text.size() && text[pos] != ',' && text[pos] != '}' && text[pos] != ']' &&
           text[pos] != '\\' && text[pos] != '"' &&
           !std::isspace(static_cast<unsigned char>(text[pos])))
        ++pos;
    return pos;
}

// A JSON string's content with its escapes undone, as a decoder reads it;
// std::nullopt when an escape is malformed. Every character beyond ASCII
// becomes one byte 0x80: no secret key holds one.
std::optional<std::string> unescaped(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            out += raw[i];
            continue;
        }
        if (++i >= raw.size())
            return std::nullopt;
        switch (raw[i]) {
            case '"':
            case '\\':
            case '/':
                out += raw[i];
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                if (i + 4 >= raw.size())
                    return std::nullopt;
                int code = 0;
                for (size_t k = 1; k <= 4; ++k) {
                    const int digit = hexDigitValue(raw[i + k]);
                    if (digit < 0)
                        return std::nullopt;
                    code = code * 16 + digit;
                }
                out += code < 0x80 ? static_cast<char>(code) : '\x80';
                i += 4;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return out;
}

// Longest key text looked at: every secret key, written with escapes, fits.
constexpr size_t kMaxRawKey = 512;

// The name of the key whose string starts just inside `pos` and ends at `close`,
// decoded as the reader of that JSON decodes it: escapes are undone once, and
// once more inside quoted JSON, whose escapes were escaped themselves.
std::optional<std::string> decodedKey(std::string_view raw, Quoting q) {
    auto key = unescaped(raw);
    if (key && q.escaped)
        key = unescaped(*key);
    return key;
}

}  // namespace

std::span<const std::string_view> secretKeyNames() {
    return kSecretKeys;
}

std::string hideSecretField(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;  // text[0, copied) is already in `out`
    size_t pos = 0;
    while ((pos = text.find('"', pos)) != std::string_view::npos) {
        // A quote after an odd run of backslashes delimits quoted JSON; after an
        // even run (an escaped backslash before it) it is a plain one.
        size_t run = 0;
        while (run < pos && text[pos - 1 - run] == '\\') ++run;
        const Quoting q{run % 2 == 1};
        // Keys are matched as decoded: "link\u0054oken" is the link token to any reader.
        const std::string_view near = text.substr(0, pos + 1 + kMaxRawKey);
        bool cut = false;
        const size_t key_end = stringEnd(near, pos + 1, q, cut);
        const auto key = key_end == std::string_view::npos || cut
                             ? std::nullopt
                             : decodedKey(text.substr(pos + 1, key_end - pos - 1), q);
        if (!key || key->empty() || !isSecretKey(*key)) {
            ++pos;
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
