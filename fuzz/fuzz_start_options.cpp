// The start options arrive on the helper's standard input from any member of
// its group: the scanner that finds their end and the reader of their values.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "extension/json_text_scanner.h"
#include "extension/start_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Fed in two pieces at a place the input picks: where the stream breaks never matters.
    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    mirel::extension::jsonTextScanner scanner;
    std::size_t taken = scanner.feed(text.substr(0, cut));
    if (taken == cut)
        taken += scanner.feed(text.substr(cut));
    scanner.finish();
    if (taken > size)
        __builtin_trap();
    using State = mirel::extension::jsonTextScanner::State;
    // A text the library accepts is complete where the scanner stopped, with
    // only blanks after it (nesting past the scanner's bound aside; the library
    // ends its input at a NUL, which the scanner refuses).
    const bool hasNul = text.find('\0') != std::string_view::npos;
    if (!hasNul && nlohmann::json::accept(text.begin(), text.end())) {
        const bool tooDeep = scanner.error().find("nested") != std::string::npos;
        const bool complete = scanner.state() == State::Complete &&
                              text.find_first_not_of(" \t\r\n", taken) == std::string_view::npos;
        if (!complete && !tooDeep)
            __builtin_trap();
    }
    if (scanner.state() == State::Malformed && scanner.error().empty())
        __builtin_trap();
    // No exception escapes the reader; a refusal always says why.
    std::string error;
    const auto options = mirel::extension::tunnelStartOptions::parse(text, &error);
    if (!options && error.empty())
        __builtin_trap();
    if (options && (hasNul || options->routes.empty() || options->linkToken.empty()))
        __builtin_trap();
    return 0;
}
