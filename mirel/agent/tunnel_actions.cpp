/*
 * Runs the helper's outer actions. Each one reads its fsmArgs, acts on the shared tunnelDataPlane,
 * and then reports through the outer machine and the toDesktop callback. takeTunnelInfo applies
 * parameters from the desktop program inside the record book's update.
 */
#include "mirel/agent/tunnel_actions.h"

#include <cstdint>

#include "mirel/agent/action_args.h"
#include "mirel/base/logger.h"
#include "mirel/model/api_response.h"
#include "mirel/model/ipc_frame.h"

namespace mirel {

std::string setExtensionStoreAction(const tunnelActionParts& parts, const fsmArgs& args,
                                    extensionStoreHost& host) {
    const std::string action = "OuterAction(SetExtensionStore)";
    checkCount(args, 2, action);
    const auto& folder = folderArg(args, 0, action);
    const std::int64_t port = integerArg(args, 1, action);
    // A store update leaves the Tunnel state: the running device goes with it, so
    // a following StartVPN never leaves two tunnel devices running.
    if (parts.dataPlane.running()) {
        logMessage(LogInfo, "Extension app: store directory set again, closing the running tunnel");
        parts.dataPlane.turnOff();
    }
    // Example: 8080 passes; 0, -1 or 70000 fail, and 0 is passed on as the port.
    const bool usable = port > 0 && port <= 65535;
    if (!usable) {
        // Still 200: the helper goes on without a link, and its tunnel start
        // fails for want of parameters.
        logMessagef(LogError, "Extension app: loopback port %lld is out of range",
                    static_cast<long long>(port));
    }
    return setExtensionStoreDir(folder, usable ? static_cast<int>(port) : 0, host);
}

std::string startTunnelAction(const tunnelActionParts& parts, const fsmArgs& args) {
    const std::string action = "OuterAction(StartVPN)";
    checkCount(args, 1, action);
    const std::int64_t fd = integerArg(args, 0, action);
    // A descriptor outside the int32 range, such as 2^31, goes to unexpectedInAction rather than
    // being narrowed by the cast below.
    if (fd < INT32_MIN || fd > INT32_MAX)
        unexpectedInAction(action);
    if (parts.dataPlane.running()) {
        logMessage(LogInfo, "Tunnel: a tunnel device still runs, closing it before the new start");
        parts.dataPlane.turnOff();
    }
    const std::int64_t result = parts.dataPlane.turnOn(static_cast<int>(fd));
    // The local outer machine is triggered before the desktop program hears of the start.
    if (result == code::Success) {
        parts.outer.trigger("OuterEvent(StartVPNSuccess)");
        parts.toDesktop("OuterEvent(StartVPNSuccess)", ipcTypeOuterEvent);
        return generateApiResponseByCode(code::Success);
    }
    // On failure the server of the current tunnel info is sent as a failed one, and the data
    // plane's own code is returned rather than a fixed one.
    parts.toDesktop(parts.records.tunInfo().ServerIp, ipcTypeFailedServer);
    return generateApiResponseByCode(result);
}

std::string stopTunnelAction(const tunnelActionParts& parts) {
    // turnOff runs whether or not a device is running.
    parts.dataPlane.turnOff();
    parts.outer.trigger("OuterEvent(StopVPNSuccess)");
    parts.toDesktop("OuterEvent(StopVPNSuccess)", ipcTypeOuterEvent);
    return generateApiResponseByCode(code::Success);
}

void takeTunnelInfo(recordBook& records, tunnelDataPlane& dataPlane, const tunnelInfo& info) {
    records.updateTunInfo([&](tunnelInfo& current) {
        tunnelInfo next = info;
        // The swap keeps the record's route exclusions: next takes the current list and then
        // replaces current wholesale, so ExcludeRouteEntries is the only field that survives from
        // the old value.
        next.ExcludeRouteEntries.swap(current.ExcludeRouteEntries);
        current = std::move(next);
        dataPlane.updateTunnelKey(current);
    });
}

}  // namespace mirel
