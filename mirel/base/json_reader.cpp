/*
 * Reads typed fields out of one JSON object and keeps only the first error met. A constructor
 * either parses text or takes a parsed value, and records an error when the root is not an object.
 * Each get() looks up its key through find(). It leaves `out` unchanged when the key is missing or
 * null, or once an error has been recorded, and writes `out` only when the whole value decodes.
 * object() gives a separate reader for a nested object.
 */
#include "mirel/base/json_reader.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace mirel {
namespace {

// Sizes must match first. Each byte is then folded with tolower() on unsigned char, so bytes above
// 127 never index below zero.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

JsonObjectReader::JsonObjectReader(std::string_view text) {
    // With no callback and exceptions off, bad text yields a discarded value instead of throwing.
    root_ = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (root_.is_discarded()) {
        error_ = "invalid JSON";
    } else if (!root_.is_object()) {
        error_ = "JSON value is not an object";
    }
}

JsonObjectReader::JsonObjectReader(const nlohmann::json& object) : root_(object) {
    if (!root_.is_object())
        error_ = "JSON value is not an object";
}

const nlohmann::json* JsonObjectReader::find(std::string_view key) const {
    if (!root_.is_object())
        return nullptr;
    // An exact key wins. Otherwise the first key that matches ignoring case wins, in iteration
    // order. nlohmann::json keeps its keys sorted, so with both "Name" and "name" present, "NAME"
    // finds "Name".
    if (auto exact = root_.find(std::string(key)); exact != root_.end())
        return &*exact;
    for (auto it = root_.begin(); it != root_.end(); ++it) {
        if (equalsIgnoringCase(it.key(), key))
            return &*it;
    }
    return nullptr;
}

bool JsonObjectReader::has(std::string_view key) const {
    const auto* value = find(key);
    return value && !value->is_null();
}

void JsonObjectReader::fail(std::string message) {
    // Only the first message is kept, so the error names the first field that went wrong.
    if (error_.empty())
        error_ = std::move(message);
}

void JsonObjectReader::get(std::string_view key, std::string& out) {
    // Once ok() is false, the lookup is skipped and `out` keeps its value.
    const auto* value = ok() ? find(key) : nullptr;
    if (!value || value->is_null())
        return;
    if (!value->is_string())
        return fail("cannot decode " + std::string(key) + " as a string");
    out = value->get<std::string>();
}

template <typename Int>
void JsonObjectReader::getInteger(std::string_view key, Int& out) {
    const auto* value = ok() ? find(key) : nullptr;
    if (!value || value->is_null())
        return;
    // Non-negative numbers come back as unsigned and are checked against Int's maximum as uint64.
    // For example, 70000 into a uint16_t exceeds 65535, so the call fails and `out` stays
    // unchanged.
    if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
            return fail("value of " + std::string(key) + " overflows");
        out = static_cast<Int>(n);
        return;
    }
    if (value->is_number_integer()) {
        const auto n = value->get<std::int64_t>();
        // Negative numbers are checked against Int's minimum; -1 into a uint32_t is below 0 and
        // fails. Positive ones are compared as unsigned, which avoids comparing signed against
        // unsigned.
        if (n < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
            (n > 0 && static_cast<std::uint64_t>(n) >
                          static_cast<std::uint64_t>(std::numeric_limits<Int>::max())))
            return fail("value of " + std::string(key) + " overflows");
        out = static_cast<Int>(n);
        return;
    }
    // Fractional numbers such as 1.5 reach this point and fail.
    fail("cannot decode " + std::string(key) + " as an integer");
}

void JsonObjectReader::get(std::string_view key, std::int64_t& out) {
    getInteger(key, out);
}
void JsonObjectReader::get(std::string_view key, std::int32_t& out) {
    getInteger(key, out);
}
void JsonObjectReader::get(std::string_view key, std::uint32_t& out) {
    getInteger(key, out);
}
void JsonObjectReader::get(std::string_view key, std::uint16_t& out) {
    getInteger(key, out);
}

void JsonObjectReader::get(std::string_view key, double& out) {
    const auto* value = ok() ? find(key) : nullptr;
    if (!value || value->is_null())
        return;
    if (!value->is_number())
        return fail("cannot decode " + std::string(key) + " as a number");
    out = value->get<double>();
}

void JsonObjectReader::get(std::string_view key, float& out) {
    // Starting from the current value keeps it when the key is absent. The result is narrowed only
    // while no error has been recorded.
    double wide = out;
    get(key, wide);
    if (ok())
        out = static_cast<float>(wide);
}

void JsonObjectReader::get(std::string_view key, bool& out) {
    const auto* value = ok() ? find(key) : nullptr;
    if (!value || value->is_null())
        return;
    if (!value->is_boolean())
        return fail("cannot decode " + std::string(key) + " as a boolean");
    out = value->get<bool>();
}

void JsonObjectReader::get(std::string_view key, std::vector<std::string>& out) {
    const auto* value = ok() ? find(key) : nullptr;
    if (!value || value->is_null())
        return;
    if (!value->is_array())
        return fail("cannot decode " + std::string(key) + " as a list");
    // Items are gathered apart from `out`, so a non-string element leaves `out` unchanged.
    std::vector<std::string> items;
    for (const auto& item : *value) {
        if (!item.is_string())
            return fail("cannot decode " + std::string(key) + " as texts");
        items.push_back(item.get<std::string>());
    }
    out = std::move(items);
}

void JsonObjectReader::get(std::string_view key, std::map<std::string, std::string>& out) {
    const auto* value = ok() ? find(key) : nullptr;
    if (!value || value->is_null())
        return;
    if (!value->is_object())
        return fail("cannot decode " + std::string(key) + " as a map");
    // Every value must be a string; one that is not fails the call and leaves `out` unchanged.
    std::map<std::string, std::string> items;
    for (auto it = value->begin(); it != value->end(); ++it) {
        if (!it->is_string())
            return fail("cannot decode " + std::string(key) + " as texts");
        items[it.key()] = it->get<std::string>();
    }
    out = std::move(items);
}

std::optional<JsonObjectReader> JsonObjectReader::object(std::string_view key) {
    const auto* value = ok() ? find(key) : nullptr;
    if (!value || value->is_null())
        return std::nullopt;
    if (!value->is_object()) {
        fail("cannot decode " + std::string(key) + " as an object");
        return std::nullopt;
    }
    // The nested reader records its own errors; they do not reach this reader.
    return JsonObjectReader(*value);
}

}  // namespace mirel
