#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Strict number reading for the tools' command lines: a value that is not a
// number, has trailing text or lies outside its range is an error the tool
// reports, never a silent zero or a truncated value.
namespace mirel::sim::cli {

// A decimal whole number, optionally signed, within [min, max].
std::optional<std::int64_t> wholeNumber(std::string_view text, std::int64_t min, std::int64_t max);

// A finite decimal number (such as 2.5) within [min, max].
std::optional<double> decimalNumber(std::string_view text, double min, double max);

// The same readers for an option's value: on failure they print
// "<tool>: <option> wants ..." on standard error and return std::nullopt.
std::optional<std::int64_t> wholeOption(const char* tool, const char* option, const char* text,
                                        std::int64_t min, std::int64_t max);
std::optional<double> decimalOption(const char* tool, const char* option, const char* text,
                                    double min, double max);
// A port number, 0 to 65535 (0: any free port), or 1 to 65535 when `allowZero` is false.
std::optional<std::uint16_t> portOption(const char* tool, const char* option, const char* text,
                                        bool allowZero = true);

}  // namespace mirel::sim::cli
