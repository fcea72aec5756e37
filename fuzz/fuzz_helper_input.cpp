// The helper's whole standard input as a member of its group writes it: start
// options whose texts come from the input, then request lines, through a pipe
// into the real reader. The options come out as written and are judged without
// a fault (the sanitizers watch every number parser on the way), a refusal
// shows no control character (C1 included), and the lines come out exactly as split.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "extension/helper_input.h"
#include "extension/start_options.h"
#include "fuzz/expected_lines.h"
#include "mirel/base/unique_fd.h"
#include "tests/support/control_characters.h"

using mirel::extension::helperInput;
using nlohmann::json;

namespace {

// A text of up to 255 bytes, its length in the byte before it, taken from the front of `in`.
std::string takeField(std::string_view& in) {
    if (in.empty())
        return {};
    const std::size_t n =
        std::min<std::size_t>(static_cast<unsigned char>(in.front()), in.size() - 1);
    std::string field(in.substr(1, n));
    in.remove_prefix(1 + n);
    return field;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Everything is written before the reader starts: it must fit in the pipe.
    if (size < 1 || size > 32768)
        return 0;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    const unsigned flags = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    json extra = {{"localPort", 27428}, {"linkToken", "fuzz-link-token"}};
    extra["serverIp"] = takeField(in);
    extra["tunnelIp"] = takeField(in);
    extra["routeEntries"] = json::array();
    for (unsigned i = 0; i <= (flags & 3); ++i) extra["routeEntries"].push_back(takeField(in));
    // Compact or spread over lines, as replies come; blanks may end the options' line.
    std::string options = json{{"code", 200}, {"extra", extra}}.dump(
        (flags & 4) ? 4 : -1, ' ', true, json::error_handler_t::replace);
    if (flags & 8)
        options += " \t\r";
    options += '\n';
    const std::string_view requests = in;

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return 0;
    const mirel::UniqueFd readEnd(fds[0]);
    {
        const mirel::UniqueFd writeEnd(fds[1]);
        if (!writeAll(writeEnd.get(), options) || !writeAll(writeEnd.get(), requests))
            __builtin_trap();
    }
    helperInput input(readEnd.get());
    std::string got;
    if (input.readOptions(std::chrono::seconds(10), got) != helperInput::Result::Ok ||
        got != options)
        __builtin_trap();
    std::string error;
    if (!mirel::extension::tunnelStartOptions::parse(got, &error) &&
        (error.empty() || mirel::test::holdsControlCharacter(error)))
        __builtin_trap();

    std::vector<mirel::extension::inputLine> lines;
    for (bool ended = false; !ended;) {
        const auto more = input.readyLines(ended);
        lines.insert(lines.end(), more.begin(), more.end());
    }
    // A DNS request may be as long as the desktop program sends it and keeps
    // "dns " when it is dropped, to be answered; any other line keeps nothing.
    const auto dns = [](std::string_view line) {
        return line.substr(0, 4) == "dns " || line == "dns";
    };
    const auto expected = mirel::fuzz::expectedLines(
        requests,
        [&](std::string_view line) {
            return dns(line) ? helperInput::kMaxDnsLineBytes : helperInput::kMaxLineBytes;
        },
        [&](std::string_view line) { return dns(line) ? std::size_t{4} : std::size_t{0}; });
    if (lines != expected)
        __builtin_trap();
    return 0;
}
