/*
 * Builds each message the client sends to the controller, numbers it under the send lock, encodes
 * it with encodeControlMessage and writes it through the given controllerMessageWriter. Client
 * requests go through sendRequest, which takes a number, then asks uuid_ for a fresh request id,
 * then encodes the record's JSON. Replies go through sendReply, which puts the answered request's
 * sequence in the header and its id in the body, yet still advances the counter. The heartbeat
 * goes out with an empty body and no request id. All counter reads and writes happen under
 * send_mutex_.
 */
#include "mirel/controller/controller_requests.h"

#include <utility>

#include "mirel/base/logger.h"
#include "mirel/base/util.h"
#include "mirel/controller/control_header.h"

namespace mirel {
namespace {

// Called before any lock is taken, so the line is logged even when the send later fails. Lines
// from concurrent sends may therefore appear in a different order from their sequence numbers.
void logSend(std::string_view name) {
    logMessage(LogInfo, std::string("Agent: client ==> server -- ") + std::string(name));
}

// Fills the fields every request shares: action, device type and serial number. Callers add their
// own fields. sendRequest always overwrites RequestId, so builders leave it unset.
requestContent baseRequest(std::string action, const deviceRecord& device) {
    requestContent body;
    body.Action = std::move(action);
    body.DeviceType = device.devType;
    body.SN = device.sn;
    return body;
}

}  // namespace

// An empty std::function falls back to generateUUID, so uuid_ always holds a callable and
// sendRequest calls it without a check.
controllerRequests::controllerRequests(std::function<std::string()> uuid)
    : uuid_(uuid ? std::move(uuid) : std::function<std::string()>(generateUUID)) {}

// Reads under the same lock the senders hold, so it never sees a half-finished update. It stays 0
// until the first message is numbered.
std::uint32_t controllerRequests::sendSequence() const {
    std::lock_guard lock(send_mutex_);
    return send_sequence_;
}

// Every caller already holds send_mutex_, so writes never interleave. A null connection only
// yields an error text; the caller's counter advance is not undone.
std::string controllerRequests::send(controllerMessageWriter* to, const std::string& message) {
    if (!to)
        return "no controller connection";
    return to->sendMessageToController(message);
}

std::string controllerRequests::heartBeat(controllerMessageWriter* to) {
    logSend("heartBeatRequest");
    std::lock_guard lock(send_mutex_);
    // Pre-increment makes the first message 1. After 4294967295 the unsigned counter wraps to 0.
    const std::uint32_t sequence = ++send_sequence_;
    return send(to, encodeControlMessage(command::HeartBeatRequest, sequence, {}));
}

std::string controllerRequests::sendRequest(controllerMessageWriter* to, std::uint8_t cmd,
                                            requestContent body) {
    std::lock_guard lock(send_mutex_);
    // The number is taken before the id is made. If uuid_ returns an empty string, that number is
    // never sent. For example, with the counter at 7, a failed id uses 8 and the next successful
    // request carries 9.
    const std::uint32_t sequence = ++send_sequence_;
    // Any RequestId already in the body is replaced here, once per call.
    body.RequestId = uuid_();
    if (body.RequestId.empty())
        return "cannot generate a request identifier";
    return send(to, encodeControlMessage(cmd, sequence, body.toJson()));
}

std::string controllerRequests::requestBindCloudBox(controllerMessageWriter* to,
                                                    const deviceRecord& device,
                                                    const userRecord& user) {
    logSend("bindCloudBoxRequest");
    // This is the only builder sent as command::BindRequest; every other request here goes as
    // command::ClientRequest.
    auto body = baseRequest("BindCloudBoxRequest", device);
    body.CloudBoxId = user.cloudBoxId;
    body.UserName = user.userName;
    body.Password = user.password;
    body.Platform = device.os;
    return sendRequest(to, command::BindRequest, std::move(body));
}

std::string controllerRequests::requestReportBoxVersion(controllerMessageWriter* to,
                                                        const deviceRecord& device) {
    logSend("reportBoxVersionRequest");
    auto body = baseRequest("ReportBoxVersionRequest", device);
    // Only the box version is added, taken from the device record rather than from an argument.
    body.BoxVersion = device.boxVersion;
    return sendRequest(to, command::ClientRequest, std::move(body));
}

std::string controllerRequests::requestStsInfo(controllerMessageWriter* to,
                                               const deviceRecord& device) {
    logSend("getStsInfoRequest");
    return sendRequest(to, command::ClientRequest, baseRequest("GetStsInfoRequest", device));
}

std::string controllerRequests::requestGetAccessServers(
    controllerMessageWriter* to, const deviceRecord& device,
    const std::vector<std::string>& excludedServers) {
    logSend("getAccessServersRequest");
    auto body = baseRequest("GetAccessServersRequest", device);
    // The excluded list is copied into the body exactly as given, in its order.
    body.ExcludeAccessServers = excludedServers;
    return sendRequest(to, command::ClientRequest, std::move(body));
}

std::string controllerRequests::requestConnectVPNServer(controllerMessageWriter* to,
                                                        const deviceRecord& device,
                                                        const probeResultMap& probeResults) {
    logSend("connectVPNServerRequest");
    auto body = baseRequest("ConnectVPNServerRequest", device);
    body.ProbeResult = probeResults;
    // The forwarding mode is always "zantivpn"; callers cannot choose it.
    body.FwdMode = "zantivpn";
    return sendRequest(to, command::ClientRequest, std::move(body));
}

std::string controllerRequests::requestPullCipherSpec(controllerMessageWriter* to,
                                                      const deviceRecord& device) {
    logSend("pullCipherSpecRequest");
    return sendRequest(to, command::ClientRequest, baseRequest("PullCipherSpecRequest", device));
}

std::string controllerRequests::requestGetClientConfig(controllerMessageWriter* to,
                                                       const deviceRecord& device,
                                                       const userRecord& user) {
    logSend("GetClientConfigRequest");
    auto body = baseRequest("GetClientConfigRequest", device);
    body.CloudBoxId = user.cloudBoxId;
    body.UserName = user.userName;
    // The config key is fixed to "dns", so this request names no other configuration.
    body.ConfigKey = "dns";
    return sendRequest(to, command::ClientRequest, std::move(body));
}

std::string controllerRequests::requestCheckForUpdate(controllerMessageWriter* to,
                                                      const deviceRecord& device,
                                                      const std::string& version) {
    logSend("checkForUpdateRequest");
    auto body = baseRequest("CheckForUpdateRequest", device);
    // The app version comes from the argument, while the platform is read from device.os, as in
    // the bind request.
    body.AppVersion = version;
    body.Platform = device.os;
    return sendRequest(to, command::ClientRequest, std::move(body));
}

std::string controllerRequests::requestModifyVpnUserPassword(
    controllerMessageWriter* to, const deviceRecord& device, const userRecord& user,
    const std::string& userName, const std::string& oldPassword, const std::string& newPassword) {
    logSend("modifyVpnUserPasswordRequest");
    // user.userName and user.password are not read here. The controller gets the call's own name
    // and both passwords, plus user.cloudBoxId.
    auto body = baseRequest("ModifyVpnUserPasswordRequest", device);
    body.CloudBoxId = user.cloudBoxId;
    body.UserName = userName;
    body.OldPassword = oldPassword;
    body.NewPassword = newPassword;
    return sendRequest(to, command::ClientRequest, std::move(body));
}

std::string controllerRequests::requestLogoutVpnUser(controllerMessageWriter* to,
                                                     const deviceRecord& device) {
    logSend("logoutVpnUserRequest");
    return sendRequest(to, command::ClientRequest, baseRequest("LogoutVpnUserRequest", device));
}

std::string controllerRequests::sendReply(controllerMessageWriter* to, std::string_view logLine,
                                          std::string action, const deviceRecord& device,
                                          std::uint32_t sequence, const std::string& requestId) {
    // The whole log line is supplied by the caller rather than built by logSend. This lets each
    // reply keep its exact wording, including the capitalised one.
    logMessage(LogInfo, logLine);
    std::lock_guard lock(send_mutex_);
    ++send_sequence_;  // advanced although the header echoes the request's number
    // A reply body carries only action, request id and serial number; unlike requests, it has no
    // device type.
    replyContent body;
    body.Action = std::move(action);
    body.RequestId = requestId;
    body.SN = device.sn;
    // The header uses the answered request's `sequence`, not the counter just advanced. So a reply
    // may carry a number lower than messages already sent.
    return send(to, encodeControlMessage(command::ClientReply, sequence, body.toJson()));
}

// Each reply wrapper differs from the others only in its log line and action string. All of them
// are sent as command::ClientReply.
std::string controllerRequests::responseUpdateCipherSpec(controllerMessageWriter* to,
                                                         const deviceRecord& device,
                                                         std::uint32_t sequence,
                                                         const std::string& requestId) {
    return sendReply(to, "Agent: client ==> server -- updateCipherSpecResponse",
                     "UpdateCipherSpecResponse", device, sequence, requestId);
}

std::string controllerRequests::responseSetZantiVpnConfig(controllerMessageWriter* to,
                                                          const deviceRecord& device,
                                                          std::uint32_t sequence,
                                                          const std::string& requestId) {
    return sendReply(to, "Agent: client ==> server -- setZantiVpnConfigResponse",
                     "SetZantiVpnConfigResponse", device, sequence, requestId);
}

std::string controllerRequests::responseUserConfig(controllerMessageWriter* to,
                                                   const deviceRecord& device,
                                                   std::uint32_t sequence,
                                                   const std::string& requestId) {
    return sendReply(to, "Agent: client ==> server -- updateUserConfigResponse",
                     "UpdateUserConfigResponse", device, sequence, requestId);
}

std::string controllerRequests::responseConfigApplicationClient(controllerMessageWriter* to,
                                                                const deviceRecord& device,
                                                                std::uint32_t sequence,
                                                                const std::string& requestId) {
    return sendReply(to, "Agent: client ==> server -- configApplicationClientResponse",
                     "ConfigApplicationClientResponse", device, sequence, requestId);
}

std::string controllerRequests::responseConfigRouteEntries(controllerMessageWriter* to,
                                                           const deviceRecord& device,
                                                           std::uint32_t sequence,
                                                           const std::string& requestId) {
    // This one line capitalises "Client" and "Server"; log readers match on it.
    return sendReply(to, "Agent: Client ==> Server -- configRouteEntriesResponse",
                     "ConfigRouteEntriesResponse", device, sequence, requestId);
}

std::string controllerRequests::responseRenegotiateVpnConnection(controllerMessageWriter* to,
                                                                 const deviceRecord& device,
                                                                 std::uint32_t sequence,
                                                                 const std::string& requestId) {
    return sendReply(to, "Agent: client ==> server -- renegotiateVpnConnectionResponse",
                     "RenegotiateVpnConnectionResponse", device, sequence, requestId);
}

// Goes through the same path as the other replies: log, lock, counter advance, then encode with
// the request's sequence.
std::string controllerRequests::responseReset(controllerMessageWriter* to,
                                              const deviceRecord& device, std::uint32_t sequence,
                                              const std::string& requestId) {
    return sendReply(to, "Agent: client ==> server -- resetResponse", "ResetResponse", device,
                     sequence, requestId);
}

}  // namespace mirel
