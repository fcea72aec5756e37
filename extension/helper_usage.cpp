/*
 * Detects a request for help among the command-line arguments and supplies the fixed usage text
 * printed for it. helperAsksForHelp looks at every argument after the program name, so a help flag
 * anywhere counts whatever else is given. helperUsage returns one string literal, which lives for
 * the whole run, so the caller may keep or write out the pointer and never frees it.
 */
#include "extension/helper_usage.h"

#include <string_view>

namespace mirel::extension {

// Scanning starts at 1 to skip the program's own name; with argc of 0 or 1 nothing is scanned and
// the answer is false.
bool helperAsksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        // A string_view compares the argument's characters, not its pointer. Only exact matches
        // count: "--help=x" or "-hv" are not help.
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h")
            return true;
    }
    // No help flag was found, so the caller goes on to parse the arguments as options.
    return false;
}

// The adjacent literals below are joined at compile time into one null-terminated array, which
// main measures as a string_view and writes out whole.
const char* helperUsage() {
    // The exit statuses listed at the end are the ones main returns: 0 is kExitStopped, 1 is
    // kExitStartFailed and kExitLostDesktop, and 2 is kExitBadOptions.
    return "usage: VelmoraTunnel [--log-dir DIR] [--options-timeout SECONDS]\n"
           "                     [--device-name PATTERN] [--tun-offloads on|off]\n"
           "                     [--dns-state-dir DIR]\n"
           "       VelmoraTunnel --restore-dns [--dns-state-dir DIR] [the options above]\n"
           "       VelmoraTunnel --help\n"
           "\n"
           "The tunnel helper of VelmoraClient, which starts it: the start options (the\n"
           "LoadVPN reply, JSON) come on standard input, status lines go to standard\n"
           "output, \"dns ...\" request lines are answered while it runs, and a \"stop\"\n"
           "line or SIGTERM ends it. It needs CAP_NET_ADMIN: root, or the file capabilities\n"
           "that scripts/install-helper gives the installed copy for the members of its\n"
           "group. It keeps CAP_NET_ADMIN (effective for its whole run) and, in its\n"
           "permitted set only, CAP_DAC_OVERRIDE and CAP_CHOWN, raised just around a\n"
           "change of /etc/resolv.conf and of its state in /var/lib/velmora-tunnel;\n"
           "it drops every other.\n"
           "\n"
           "  --log-dir DIR              its own log directory (default\n"
           "                             /var/log/velmora-tunnel as root, else\n"
           "                             $XDG_STATE_HOME/velmora-tunnel); the start\n"
           "                             fails unless the folder is its user's own\n"
           "  --options-timeout SECONDS  wait for the start options (default 30)\n"
           "  --device-name PATTERN      name of the tun device it makes (default velmora%d)\n"
           "  --tun-offloads on|off      checksum and segmentation offloads (default on)\n"
           "  --dns-state-dir DIR        where it keeps the DNS servers it replaced\n"
           "                             (default /var/lib/velmora-tunnel as root, else\n"
           "                             $XDG_STATE_HOME/velmora-tunnel); refused, as is\n"
           "                             VELMORA_TUNNEL_STATE_DIR, with the file\n"
           "                             capabilities: the installed copy keeps its own\n"
           "                             file in /var/lib/velmora-tunnel, root's alone\n"
           "  --restore-dns              put back the DNS servers a killed run kept, then end\n"
           "                             (nothing while a helper runs in this network\n"
           "                             namespace: it puts back its own when it stops);\n"
           "                             the other options are checked as for a start\n"
           "                             and not used\n"
           "\n"
           "Environment:\n"
           "  VELMORA_TUNNEL_LOG_DIR     log directory when --log-dir is not given\n"
           "  VELMORA_TUNNEL_STATE_DIR   DNS state directory when --dns-state-dir is not given\n"
           "  VELMORA_TIMINGS            test-only file of shortened timings (ignored while\n"
           "                             the file capabilities are in force)\n"
           "\n"
           "Exit status: 0 stopped, 1 start failed or the desktop program went away,\n"
           "2 bad options.\n";
}

}  // namespace mirel::extension
