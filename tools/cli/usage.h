#pragma once

#include <string_view>

// The tools' usage texts, answered the same way by every tool.
namespace mirel::sim::cli {

// Prints `text`: asked for (--help), on standard output with status 0; after a
// wrong command line, on standard error with status 2. Returns that status.
int usage(std::string_view text, bool asked);

// True when an argument before a lone "--" is "--help" or "-h".
bool asksForHelp(int argc, char** argv);

}  // namespace mirel::sim::cli
