/*
 * Reads command-line numbers strictly into bounded integers, decimals and ports. The plain readers
 * accept text only when all of it is one number in range. The option readers wrap them and print
 * one error line naming the tool, option, range and bad text, and portOption builds on wholeOption
 * so its errors read the same.
 */
#include "tools/cli/number_args.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace mirel::sim::cli {

std::optional<std::int64_t> wholeNumber(std::string_view text, std::int64_t min, std::int64_t max) {
    // from_chars does not take a leading '+', so one is dropped here; "+42" reads as 42.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects empty text, overflow, trailing text and out-of-range values: "42abc" stops at 'a',
    // so end falls short and the result is nullopt.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < min ||
        value > max)
        return std::nullopt;
    return value;
}

std::optional<double> decimalNumber(std::string_view text, double min, double max) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    // Fixed format takes no exponent, so "1e3" stops after "1" and fails the trailing-text check
    // below.
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value) || value < min || value > max)
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> wholeOption(const char* tool, const char* option, const char* text,
                                        std::int64_t min, std::int64_t max) {
    const auto value = wholeNumber(text, min, max);
    if (!value)
        std::fprintf(stderr, "%s: %s wants a whole number from %lld to %lld, not \"%s\"\n", tool,
                     option, static_cast<long long>(min), static_cast<long long>(max), text);
    return value;
}

std::optional<double> decimalOption(const char* tool, const char* option, const char* text,
                                    double min, double max) {
    const auto value = decimalNumber(text, min, max);
    if (!value)
        std::fprintf(stderr, "%s: %s wants a number from %g to %g, not \"%s\"\n", tool, option, min,
                     max, text);
    return value;
}

std::optional<std::uint16_t> portOption(const char* tool, const char* option, const char* text,
                                        bool allowZero) {
    // With allowZero false, "0" is refused as outside 1 to 65535; the range also keeps the cast
    // below from losing bits.
    const auto value = wholeOption(tool, option, text, allowZero ? 0 : 1, 65535);
    if (!value)
        return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

}  // namespace mirel::sim::cli
