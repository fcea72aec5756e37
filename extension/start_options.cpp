/*
 * Reads the tunnel helper's start options from one JSON text into tunnelStartOptions and refuses
 * the whole start at the first key that is absent or malformed. parse first refuses NUL bytes,
 * then parses the text, finds the "extra" object and reads the port, server address, tunnel
 * prefix, link token and routes in that order. Each step uses a small reader that reports its
 * failure through fail. Error texts name the key and quote neither the link token nor the
 * library's own message, and the server address is shown only through shownText.
 */
#include "extension/start_options.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "mirel/base/shown_text.h"

namespace mirel::extension {

namespace {

using nlohmann::json;

// Stores `text` only when the caller passed a non-null `error`, and always returns false, so a
// reader can fail in one return statement.
bool fail(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
    return false;
}

// "localPort": a number or a text of digits, as the reply may carry either.
bool readPort(const json& extra, int& out, std::string* error) {
    const auto it = extra.find("localPort");
    if (it == extra.end())
        return fail(error, "\"localPort\" is missing");
    // The starting -1 is never kept: every path below either overwrites it or fails.
    std::int64_t value = -1;
    if (it->is_number_integer()) {
        value = it->get<std::int64_t>();
    } else if (it->is_string()) {
        const std::string& text = it->get_ref<const std::string&>();
        // from_chars takes no blanks and no '+', and it reports overflow of int64 as an error, so
        // "+80" and " 80" fail while "-5" parses and is then refused by the range check.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // An end short of the text's end means trailing bytes, as in "80x", and these fail as
        // well.
        if (text.empty() || ec != std::errc() || end != text.data() + text.size())
            return fail(error, "\"localPort\" is not a number");
    } else {
        return fail(error, "\"localPort\" is not a number");
    }
    // Both forms meet the same range check, so 0 or 70000 is refused whether it came as a number
    // or as digits.
    if (value < 1 || value > 65535)
        return fail(error, "\"localPort\" is not a port (1 to 65535)");
    out = static_cast<int>(value);
    return true;
}

bool readText(const json& extra, const char* key, std::string& out, std::string* error) {
    const auto it = extra.find(key);
    if (it == extra.end())
        return fail(error, std::string("\"") + key + "\" is missing");
    if (!it->is_string())
        return fail(error, std::string("\"") + key + "\" is not a text");
    out = it->get<std::string>();
    if (out.empty())
        return fail(error, std::string("\"") + key + "\" is empty");
    return true;
}

bool readPrefix(const std::string& text, const char* what, int shortest, platform::Ipv4Prefix& out,
                std::string* error) {
    std::string why;
    // `shortest` is the least prefix length accepted: the tunnel address must have at least 1,
    // while a route may have 0.
    const auto prefix = platform::parseIpv4Prefix(text, &why, shortest);
    if (!prefix)
        return fail(error, std::string(what) + ": " + why);
    out = *prefix;
    return true;
}

}  // namespace

std::optional<tunnelStartOptions> tunnelStartOptions::parse(std::string_view text,
                                                            std::string* error) {
    // The JSON library ends its input at a NUL byte; no JSON text holds one.
    if (text.find('\0') != std::string_view::npos) {
        fail(error, "the options hold a NUL byte");
        return std::nullopt;
    }
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::parse_error& e) {
        // The library's own text quotes the input, which may hold the link token.
        fail(error, "the options are not JSON (at byte " + std::to_string(e.byte) + ")");
        return std::nullopt;
    } catch (const json::out_of_range& e) {
        // Like the branch above, these branches report only the library's error id and never its
        // message.
        fail(error, "the options hold a number out of range (error " + std::to_string(e.id) + ")");
        return std::nullopt;
    } catch (const json::exception& e) {
        fail(error, "the options hold a value the JSON reader refuses (error " +
                        std::to_string(e.id) + ")");
        return std::nullopt;
    }
    // A top-level array or scalar is refused before any key is looked up.
    if (!doc.is_object()) {
        fail(error, "the options are not a JSON object");
        return std::nullopt;
    }
    const auto extra = doc.find("extra");
    if (extra == doc.end() || !extra->is_object()) {
        fail(error, "\"extra\" is missing or not an object");
        return std::nullopt;
    }
    // Fields are filled in as reading goes; on any failure the partly filled object is dropped, so
    // half-read options never leave parse.
    tunnelStartOptions options;
    std::string tunnelIp;
    // Short-circuit order fixes which error is reported: the first bad key in the order port,
    // serverIp, tunnelIp text, tunnelIp prefix, linkToken.
    if (!readPort(*extra, options.localPort, error) ||
        !readText(*extra, "serverIp", options.serverIp, error) ||
        !readText(*extra, "tunnelIp", tunnelIp, error) ||
        // No tun device takes an address of length 0 (refused as it is set).
        !readPrefix(tunnelIp, "\"tunnelIp\"", 1, options.tunnelIp, error) ||
        !readText(*extra, "linkToken", options.linkToken, error))
        return std::nullopt;
    std::string why;
    // serverIp is read as a text first and checked as an address only afterwards, so a non-text
    // value and a malformed address give different errors.
    if (!platform::parseIpv4Address(options.serverIp, &why)) {
        fail(error,
             "\"serverIp\" \"" + shownText(options.serverIp) + "\" is not an IPv4 address: " + why);
        return std::nullopt;
    }
    const auto routes = extra->find("routeEntries");
    // An empty list is refused, so a successful parse always carries at least one route.
    if (routes == extra->end() || !routes->is_array() || routes->empty()) {
        fail(error, "\"routeEntries\" is missing, not a list or empty");
        return std::nullopt;
    }
    // One bad entry fails the whole parse, so routes ends up holding every entry in list order or
    // the caller gets nothing.
    for (const auto& entry : *routes) {
        if (!entry.is_string()) {
            fail(error, "\"routeEntries\" holds a value that is not a text");
            return std::nullopt;
        }
        platform::Ipv4Prefix route;
        if (!readPrefix(entry.get<std::string>(), "route", 0, route, error))
            return std::nullopt;
        options.routes.push_back(route);
    }
    return options;
}

std::optional<std::string> getSubmask(std::int32_t prefixLength) {
    // Lengths are checked here, so dottedMask is only ever called with 0 to 32.
    if (prefixLength < 0 || prefixLength > 32)
        return std::nullopt;
    return platform::dottedMask(prefixLength);
}

}  // namespace mirel::extension
