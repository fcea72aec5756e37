/*
 * Checks the command-line number readers. wholeNumber and decimalNumber take text and an inclusive
 * range, and return the value or an empty optional; they refuse any text that is not written
 * exactly as a plain number. portOption and decimalOption return empty in the same way, and also
 * print a one-line refusal to standard error naming the tool, the option, the range and the text.
 */
#include <gtest/gtest.h>

#include "tools/cli/number_args.h"

namespace mirel::sim::cli {
namespace {

// The 0 to 65535 range is a port's. A leading plus is accepted, but spaces, a hex prefix, a
// fraction and trailing text are refused. Values past the range come back empty rather than
// clamped.
TEST(NumberArgs, WholeNumbersAreReadWholeAndWithinRange) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"0", 0},     {"65535", 65535},    {"+80", 80}, {"443", 443}, {"65536", {}}, {"-1", {}},
        {"", {}},     {"abc", {}},         {"80x", {}}, {" 80", {}},  {"80 ", {}},   {"8.0", {}},
        {"0x50", {}}, {"99999999999", {}}, {"+", {}},   {"--80", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(wholeNumber(c.text, 0, 65535), c.expected);
    }
    // A negative value passes when the range reaches below zero, so "-1" above was refused for its
    // range.
    EXPECT_EQ(wholeNumber("-5", -10, 10), -5);
    // Twenty digits overflow int64, so the read must fail rather than wrap, even with the widest
    // upper bound.
    EXPECT_EQ(wholeNumber("99999999999999999999", 0, INT64_MAX), std::nullopt);
}

TEST(NumberArgs, DecimalNumbersAreFiniteAndWithinRange) {
    struct Case {
        const char* text;
        std::optional<double> expected;
    } cases[] = {
        {"30", 30.0}, {"2.5", 2.5},  {"0", 0.0},  {"+1.25", 1.25}, {"", {}},
        {"abc", {}},  {"1e3", {}},   {"nan", {}}, {"inf", {}},     {"-0.5", {}},
        {"3s", {}},   {"1.5.2", {}}, {"101", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decimalNumber(c.text, 0, 100), c.expected);
    }
}

// The messages show that portOption's default range starts at 0, and that false as its last
// argument raises the lower bound to 1.
TEST(NumberArgs, OptionReadersRefuseWithAnError) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(portOption("tool", "--port", "70000"), std::nullopt);
    EXPECT_EQ(portOption("tool", "--port", "0", false), std::nullopt);
    EXPECT_EQ(decimalOption("tool", "--timeout", "soon", 0, 60), std::nullopt);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("tool: --port wants a whole number from 0 to 65535, not \"70000\""),
              std::string::npos);
    EXPECT_NE(errors.find("tool: --port wants a whole number from 1 to 65535, not \"0\""),
              std::string::npos);
    EXPECT_NE(errors.find("tool: --timeout wants a number from 0 to 60, not \"soon\""),
              std::string::npos);
    EXPECT_EQ(portOption("tool", "--port", "8080"), 8080);
}

}  // namespace
}  // namespace mirel::sim::cli
