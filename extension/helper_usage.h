#pragma once

namespace mirel::extension {

// True when an argument is "--help" or "-h": the program then prints
// helperUsage() on standard output and ends with status 0, doing nothing else.
bool helperAsksForHelp(int argc, char** argv);

// The usage text of VelmoraTunnel: its options, modes and environment.
const char* helperUsage();

}  // namespace mirel::extension
