#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirel::platform {

// The line protocol between the desktop program (its tunnel manager) and the
// tunnel helper `VelmoraTunnel`, which both sides include.
//
// Parent -> helper, on the helper's standard input:
//   1. The start options: the whole JSON reply of LoadVPN. It may span several
//      lines; it ends with the line break after which it is a complete JSON text
//      (at most 1 MiB, nested at most 64 deep).
//   2. Then any number of request lines, each at most 4096 bytes without its
//      line break (a longer one is dropped whole, up to its line break):
//        "stop"            stop with reason 1 (the user stopped the tunnel)
//        "stop <reason>"   stop with that stop reason, 0 to 16
//      and the DNS requests of platform/dns/dns_request_line.h, which may be
//      as long as the desktop program sends them (kMaxDnsRequestLineBytes); a
//      longer one is dropped whole too, and answered "dns failed".
//      End of input also stops the tunnel (reason 0): the parent has gone.
//      SIGTERM, SIGINT and SIGHUP stop it too (reason 0), promptly at any time:
//      while it waits for the options ("failed", exit 2) and during the start.
//      A stop during the start, by a request line, the end of input or a
//      signal, ends each of its waits at once: "status 56", "failed", exit 1,
//      what the start made is removed, and no tunnel comes up.
//
// Helper -> parent, on the helper's standard output, one event a line, in order:
//   "connecting"                 the options are good; the device is being set up
//   "status <code>"              a process status the helper reported to the
//                                desktop agent (20 up, 21 unusable descriptor or
//                                reply, a start code, or a stop reason)
//   "connected <interface>"      the tunnel is up on that device (isInterfaceName)
//   "disconnecting <reason>"     a stop began
//   "disconnected <reason>"      everything the helper added is removed; it exits 0 next
//   "failed <text>"              the start failed (bad options, settings refused,
//                                tunnel not started); everything is removed and the
//                                helper exits with a non-zero status next
// Nothing else is written to standard output: the core's own log lines go to
// standard error. Unknown lines are ignored by the reader (newer helpers may add kinds).
// Each line is at most 64 KiB without its line break; the reader drops a longer
// one whole, up to its line break, and a last line without its line break is
// not taken. Control bytes in a "failed" text reach the reader's user as '?'.
//
// Exit status of the helper: 0 after a stop, 1 after a failed start, 2 when the
// start options are missing, malformed or larger than 1 MiB, or a stop came
// before them (nothing was changed on the system).
struct TunnelStatusLine {
    enum class Kind { Connecting, Status, Connected, Disconnecting, Disconnected, Failed };

    Kind kind = Kind::Connecting;
    std::int32_t code = 0;  // Status: the code; Disconnecting/Disconnected: the stop reason
    std::string text;       // Connected: interface name; Failed: what went wrong

    // The line without its line break. Line breaks inside `text` become blanks
    // and its other control bytes '?' (shownLine).
    std::string format() const;
    static constexpr std::size_t kMaxLineBytes = std::size_t{64} << 10;

    // One line without its line break; std::nullopt when it is not one of the
    // kinds above. A "failed" text has its control bytes as '?' (shownText).
    static std::optional<TunnelStatusLine> parse(std::string_view line);
    // The same; when the line names a kind above but breaks its form (a
    // "connected" without an interface name), `why` says so, and else is empty.
    static std::optional<TunnelStatusLine> parse(std::string_view line, std::string& why);

    bool operator==(const TunnelStatusLine&) const = default;
};

// A request line on the helper's standard input.
struct TunnelRequestLine {
    static constexpr std::int32_t kUserInitiated = 1;  // the reason of a bare "stop"
    static constexpr std::int32_t kMaxStopReason = 16;

    std::int32_t stopReason = kUserInitiated;

    std::string format() const;
    // std::nullopt for anything but "stop" or "stop <0..16>" (surrounding blanks allowed).
    static std::optional<TunnelRequestLine> parse(std::string_view line);
};

}  // namespace mirel::platform
