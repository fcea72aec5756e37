/*
 * Prints a usage text to stdout with status 0 when help was asked for, else to stderr with status
 * 2, and spots help flags.
 */
#include "tools/cli/usage.h"

#include <cstdio>

namespace mirel::sim::cli {

int usage(std::string_view text, bool asked) {
    std::FILE* to = asked ? stdout : stderr;
    std::fwrite(text.data(), 1, text.size(), to);
    if (text.empty() || text.back() != '\n')
        std::fputc('\n', to);
    std::fflush(to);
    return asked ? 0 : 2;
}

bool asksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Arguments after "--" are operands, so a later "--help" is not a help request.
        if (arg == "--")
            return false;
        if (arg == "--help" || arg == "-h")
            return true;
    }
    return false;
}

}  // namespace mirel::sim::cli
