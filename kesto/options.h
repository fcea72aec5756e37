#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kesto {

// Where an option's entry ends up.
inline const std::string kOptionHeader = "HTTPHeader";
inline const std::string kOptionParameter = "HTTPParameter";

struct optionValue {
    std::string Value;
    std::string Type;
};

using OptionMap = std::map<std::string, optionValue>;
// Adds entries to the option map of one request; returns an error text, empty for none.
using Option = std::function<std::string(OptionMap&)>;

// A null value adds nothing.
Option setHeader(std::string key, std::optional<std::string> value);
Option addParam(std::string key, std::optional<std::string> value);

Option ContentType(std::string value);
Option Prefix(std::string value);
Option EncodingType(std::string value);

// Each reader applies the options in order (null ones skipped, later entries
// replacing earlier ones) and stops at the first error text.
std::string handleOptions(std::map<std::string, std::string>& headers,
                          const std::vector<Option>& options);
// Parameter entries; the error text is set when an option failed.
std::map<std::string, std::optional<std::string>> getRawParams(const std::vector<Option>& options,
                                                               std::string* error);
// Whether `key` is set, with its value.
bool isOptionSet(const std::vector<Option>& options, const std::string& key, std::string* value,
                 std::string* error);
std::string findOption(const std::vector<Option>& options, const std::string& key,
                       const std::string& defaultValue, std::string* error);

}  // namespace kesto
