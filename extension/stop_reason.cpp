/*
 * Maps a provider stop reason number to the fixed text logged for it. The numbers follow the
 * stopReason values declared beside it, and the texts are string literals, so each returned view
 * stays valid for the whole run and the caller need not copy it.
 */
#include "extension/stop_reason.h"

namespace mirel::extension {

std::string_view stopReasonLogLine(std::int32_t reason) {
    switch (reason) {
        // Reason 0 has a line of its own, so even a stop with no specific reason still logs one.
        case 0:
            return "MIREL-VPN stop  No specific reason.";
        case 1:
            return "MIREL-VPN stop reason is The user stopped the provider extension.";
        case 2:
            return "MIREL-VPN stop reason is The provider failed. ";
        case 3:
            return "MIREL-VPN stop reason is No network connectivity is currently available. ";
        case 4:
            return "MIREL-VPN stop reason is The device\u2019s network connectivity changed. ";
        case 5:
            return "MIREL-VPN stop reason is The provider was disabled. ";
        case 6:
            return "MIREL-VPN stop reason is The authentication process was canceled. ";
        case 7:
            return "MIREL-VPN stop reason is The configuration is invalid. ";
        case 8:
            return "MIREL-VPN stop reason is The session timed out. ";
        case 10:
            return "MIREL-VPN stop reason is The configuration was removed. ";
        case 11:
            return "MIREL-VPN stop reason is The configuration was superceded by a higher-priority "
                   "configuration. ";
        case 12:
            return "MIREL-VPN stop reason is The user logged out. ";
        case 13:
            return "MIREL-VPN stop reason is The current console user changed.";
        // 14 is also stopReasonCountersSpent, so a stop for spent sealing counters logs this
        // connection-failed text.
        case 14:
            return "MIREL-VPN stop reason is The connection failed. ";
        case 15:
            return "MIREL-VPN stop reason is app is sleeped ";
        case 16:
            return "MIREL-VPN stop reason is appUpdata ";
        // Any value without a case, such as 9, 17 or a negative number, gives an empty view, which
        // the caller reads as no line to log.
        default:
            return {};
    }
}

}  // namespace mirel::extension
