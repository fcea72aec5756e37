#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace mirel::extension {

// Settings of the VelmoraTunnel program. The log directory is the helper's own,
// never the desktop program's: the two programs never share a log file.
struct helperSettings {
    // Where the helper's agent keeps agent.log. Empty: defaultLogDirectory().
    std::string logDirectory;
    // How long the helper waits for its start options on standard input.
    std::chrono::milliseconds optionsTimeout{30000};
    // How often the running helper looks at its device: a deleted tun device
    // does not always wake a waiting poll(2), so the wait is bounded.
    std::chrono::milliseconds deviceCheckInterval{500};
    // Name pattern of the tun device.
    std::string deviceName = "velmora%d";
    // Whether the tun device asks for checksum and segmentation offloads.
    bool tunOffloads = true;

    // From the command line (--log-dir DIR, --options-timeout SECONDS,
    // --device-name PATTERN, --tun-offloads on|off) over the environment (VELMORA_TUNNEL_LOG_DIR).
    // False with `error` set on an unknown or malformed argument, on a log
    // directory from the environment that is not absolute (as --log-dir), and
    // on a log directory (given or default) that holds a control character.
    bool parse(const std::vector<std::string>& args, std::string& error);
};

// /var/log/velmora-tunnel for root; otherwise $XDG_STATE_HOME/velmora-tunnel,
// or ~/.local/state/velmora-tunnel when XDG_STATE_HOME is unset or relative.
std::string defaultLogDirectory();

// Creates `path` (mode 0700; missing parents 0700 too) and checks that the
// folder it names (through a link too) is a directory of this user, made
// owner-only. Empty on success, else why, naming the folder at fault.
// `foreign`, when given, tells whether something stands at `path` that is not
// this user's directory (another user's folder, a file): the helper then does
// not start, as nothing of another user's may receive its log files (they are
// opened without following links in any case). Otherwise (nothing could be
// made there: no home, a full or read-only disk) no log file can be written
// there either, and the helper runs without one.
std::string prepareLogDirectory(const std::string& path, bool* foreign = nullptr);

}  // namespace mirel::extension
