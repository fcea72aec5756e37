#pragma once

#include <cstdint>
#include <string_view>

namespace mirel::extension {

// The stop reasons the helper reports as its process status (the values of the
// system VPN service's provider stop reasons, 0 to 16).
enum stopReason : std::int32_t {
    stopReasonNone = 0,
    stopReasonUserInitiated = 1,
    stopReasonProviderFailed = 2,  // on Linux: the tun device failed under the running tunnel
    stopReasonProviderDisabled = 5,
    // On Linux also: no sealing counter is left under the tunnel's keys, so the
    // connection cannot go on without repeating a nonce.
    stopReasonConnectionFailed = 14,
    stopReasonCountersSpent = stopReasonConnectionFailed,
};

// The system-log line of a stop reason; empty for the reasons that log none (9, and
// anything outside 0..16).
std::string_view stopReasonLogLine(std::int32_t reason);

}  // namespace mirel::extension
