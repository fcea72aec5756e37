/*
 * Builds request options as closures that write into an ordered map of key to value and type, then
 * reads that map back as headers, query parameters or single lookups. Each reader starts from an
 * empty map and replays the whole option list through apply, so the same option vector can be read
 * several times. A later option for the same key replaces an earlier one whatever its type. An
 * option that returns a non-empty text aborts the replay and clears the map.
 */
#include "kesto/options.h"

namespace kesto {
namespace {

Option makeOption(std::string key, std::optional<std::string> value, const std::string& type) {
    // The key and value are moved into the closure and the type copied, so the option owns its
    // data once the caller's strings are gone. With no value it adds nothing and never fails.
    return [key = std::move(key), value = std::move(value), type](OptionMap& map) -> std::string {
        if (value)
            map[key] = optionValue{*value, type};
        return {};
    };
}

// Applies the options in order; an error text ends the walk with an empty map.
std::string apply(const std::vector<Option>& options, OptionMap& map) {
    for (const auto& option : options) {
        // Calling an empty std::function throws, so empty options are skipped.
        if (!option)
            continue;
        std::string error = option(map);
        if (!error.empty()) {
            map.clear();
            return error;
        }
    }
    return {};
}

}  // namespace

Option setHeader(std::string key, std::optional<std::string> value) {
    return makeOption(std::move(key), std::move(value), kOptionHeader);
}

Option addParam(std::string key, std::optional<std::string> value) {
    return makeOption(std::move(key), std::move(value), kOptionParameter);
}

Option ContentType(std::string value) {
    return setHeader("Content-Type", std::move(value));
}
Option Prefix(std::string value) {
    return addParam("prefix", std::move(value));
}
Option EncodingType(std::string value) {
    return addParam("encoding-type", std::move(value));
}

std::string handleOptions(std::map<std::string, std::string>& headers,
                          const std::vector<Option>& options) {
    OptionMap map;
    std::string error = apply(options, map);
    if (!error.empty())
        return error;
    for (const auto& [key, entry] : map) {
        // Parameter entries are ignored here. Existing headers with the same key are overwritten;
        // all other headers are kept.
        if (entry.Type == kOptionHeader)
            headers[key] = entry.Value;
    }
    return {};
}

std::map<std::string, std::optional<std::string>> getRawParams(const std::vector<Option>& options,
                                                               std::string* error) {
    OptionMap map;
    std::map<std::string, std::optional<std::string>> params;
    std::string failure = apply(options, map);
    if (error)
        *error = failure;
    if (!failure.empty())
        return params;
    for (const auto& [key, entry] : map) {
        if (entry.Type == kOptionParameter)
            params[key] = entry.Value;
    }
    return params;
}

bool isOptionSet(const std::vector<Option>& options, const std::string& key, std::string* value,
                 std::string* error) {
    OptionMap map;
    std::string failure = apply(options, map);
    if (error)
        *error = failure;
    // The lookup ignores the entry's type, because headers and parameters share one key space.
    // After a failure the map is empty, so the result is false.
    const auto it = map.find(key);
    if (it == map.end())
        return false;
    if (value)
        *value = it->second.Value;
    return true;
}

std::string findOption(const std::vector<Option>& options, const std::string& key,
                       const std::string& defaultValue, std::string* error) {
    std::string value;
    // value is filled only when the key is present, so defaultValue comes back both for an absent
    // key and after an option failed.
    return isOptionSet(options, key, &value, error) ? value : defaultValue;
}

}  // namespace kesto
