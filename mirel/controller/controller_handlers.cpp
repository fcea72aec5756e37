// The controller link's message handlers: bind response, responses to the
// client's requests (command 8) and the controller's own requests (command 5).
#include <charconv>
#include <cstdio>

#include "mirel/base/json_writer.h"
#include "mirel/base/logger.h"
#include "mirel/base/util.h"
#include "mirel/controller/control_header.h"
#include "mirel/controller/controller_link_impl.h"
#include "mirel/model/api_response.h"
#include "mirel/probe/probe.h"

namespace mirel {
namespace {
// The tunnel's local UDP port: "0" lets the system pick it.
const std::string kSystemPickedPort(1, '0');
}  // namespace

namespace {

// Clamps the start to the message size, so a message shorter than a header gives an empty body
// instead of an out_of_range throw from substr.
std::string_view bodyOf(const std::string& message) {
    return std::string_view(message).substr(std::min(message.size(), kControlHeaderSize));
}

// Failure code used whenever a body cannot be decoded or lacks a field its handler needs.
constexpr std::int64_t kUnreadable = code::ServiceNotConfigured;

}  // namespace

// ---------------------------------------------------------------- bind response

void agentControllerLink::receiveBindResp(const std::shared_ptr<ControllerConnection>& conn,
                                          const std::string& message) {
    logMessage(LogInfo, "Agent: client <== server -- bindCloudBoxResponse");
    std::string error;
    const auto content = responseContent::decode(bodyOf(message), error);
    if (!content) {
        logMessage(LogError, "Cannot unmarshal due to " + error);
        // An undecodable bind reply fails the sign-in with kUnreadable.
        fire(conn, "InnerEvent(Failed)", {kUnreadable});
        return;
    }
    if (content->Code == code::Success) {
        // The suggested id is written to the user record before OnlineSuccess is fired.
        agent_.records.updateUserInfo(
            [&](userInfoGroup& u) { u.cloudBoxId = content->SuggestedMirelId; });
        fire(conn, "InnerEvent(OnlineSuccess)");
        return;
    }
    // Besides success, 301 is the only code that leads to redirect handling. Any other code fails
    // with that code.
    if (content->Code != 301) {
        fire(conn, "InnerEvent(Failed)", {content->Code});
        return;
    }
    const auto& redirect = content->RedirectInfo;
    // A usable redirect needs a non-empty domain and a port from 1 to 65535. Port 0 or 70000 fails
    // with kUnreadable.
    if (!redirect || redirect->controllerDomain.empty() || redirect->controllerPort <= 0 ||
        redirect->controllerPort > 65535) {
        logMessage(LogError, "Agent: redirect without a usable redirectInfo");
        fire(conn, "InnerEvent(Failed)", {kUnreadable});
        return;
    }
    // The connection ends here, once: a failure of it reported from now on is
    // dropped, and a failure already handled leaves nothing to redirect.
    if (!retire(conn)) {
        logMessage(LogError, "Agent: redirect of a connection that has already ended, ignored");
        return;
    }
    // Order: the old connection is stopped and kept, and only then does the redirect handler
    // change the region.
    closeTlsConnection(conn);
    keepUntilReplaced(conn);
    agent_.redirects.modifyRegion(*redirect);
}

// ---------------------------------------------------------------- responses

void agentControllerLink::receiveServerResponse(const std::shared_ptr<ControllerConnection>& conn,
                                                const std::string& message) {
    std::string error;
    // Every command-8 reply is decoded first. The handler is then picked by an exact match on
    // Action.
    const auto content = responseContent::decode(bodyOf(message), error);
    if (!content) {
        logMessage(LogError, "Cannot unmarshal server request content due to " + error);
        fire(conn, "InnerEvent(Failed)", {kUnreadable});
        return;
    }
    const std::string& action = content->Action;
    if (action == "GetStsInfoResponse")
        return receiveGetStsInfoResponse(conn, *content);
    if (action == "LogoutVpnUserResponse") {
        logMessage(LogInfo, "Client <== Server: LogoutVpnUserResponse");
        // The logout reply only wakes the waiting call. No event is fired.
        agent_.results.signalLogoutReply();
        return;
    }
    if (action == "PullCipherSpecResponse")
        return receivePullCipherSpecResponse(*content);
    if (action == "CheckForUpdateResponse")
        return receiveCheckForUpdateResponse(*content);
    if (action == "GetClientConfigResponse")
        return receiveGetClientConfigResponse(conn, *content);
    if (action == "ConnectVPNServerResponse")
        return receiveConnectVPNServerResponse(conn, *content);
    if (action == "ReportBoxVersionResponse")
        return receiveReportBoxVersionResponse(conn, *content);
    if (action == "GetAccessServersResponse")
        return receiveGetAccessServersResponse(conn, *content);
    if (action == "ModifyVpnUserPasswordResponse")
        return receiveModifyVpnUserPasswordResponse(*content);
    // An unknown action is only logged: no event fires, and the machine stays where it was.
    logMessage(LogError, "Unknown response " + action);
}

void agentControllerLink::receiveGetStsInfoResponse(
    const std::shared_ptr<ControllerConnection>& conn, const responseContent& content) {
    logMessage(LogInfo, "Agent: client <== server -- getStsInfoResponse");
    // A non-success code fails the sign-in with that code. A success without stsInfo fails with
    // kUnreadable.
    if (content.Code != code::Success) {
        fire(conn, "InnerEvent(Failed)", {content.Code});
        return;
    }
    if (!content.StsInfo) {
        logMessage(LogError, "Agent: getStsInfoResponse without stsInfo");
        fire(conn, "InnerEvent(Failed)", {kUnreadable});
        return;
    }
    const stsInfoStruct& sts = *content.StsInfo;
    // The user and the device serial are read first, so the log uploader gets the signed-in name
    // and id along with the new credentials.
    const userInfoGroup signedIn = agent_.records.userInfo();
    const std::string sn = agent_.records.deviceInfo().sn;
    agent_.lumo.updateInfo([&](lumoInfo& info) {
        info.accessId = sts.AsKeyId;
        info.accessKey = sts.AsKeySecret;
        info.token = sts.StsToken;
    });
    agent_.kesto.updateBasicInfo([&](kestoInfo& info) {
        info.username = signedIn.userName;
        info.mirelId = signedIn.cloudBoxId;
        info.sn = sn;
        info.id = sts.AsKeyId;
        info.key = sts.AsKeySecret;
        info.token = sts.StsToken;
    });
    // A failed start of kesto is only notified. The sign-in still goes on to StsSuccess below.
    if (const std::string error = agent_.kesto.start(); !error.empty()) {
        logMessage(LogError, "Warning: cannot init kesto service -- " + error);
        notify(conn, code::KestoInitFailed);
    }
    // The probe of the log store runs in the background and may outlive this
    // connection: its failure is notified there, as this connection's.
    agent_.lumo.initAsync(agent_.lumo.info(), [this, gate = gate_, from = std::weak_ptr(conn)](
                                                  const std::string& error) {
        // The callback does nothing unless the gate admits it. The struct below leaves the gate on
        // every way out.
        if (!gate->enter())
            return;
        struct leaveAtEnd {
            taskGate& g;
            ~leaveAtEnd() { g.leave(); }
        } pass{*gate};
        // The service's error record is indented JSON: one line in the log.
        logMessage(LogError, "Warning: cannot init lumo service -- " + jsonOnOneLine(error));
        // The connection is held weakly, so a slow probe never keeps it alive. When it has gone,
        // the notification is dropped and logged.
        if (const auto conn = from.lock())
            notify(conn, code::LumoInitFailed);
        else
            logMessage(LogInfo, "Agent: notification 2 of a closed controller connection dropped");
    });
    // Fired without waiting for the log-store probe, whose outcome arrives later through the
    // callback.
    fire(conn, "InnerEvent(StsSuccess)");
}

void agentControllerLink::receivePullCipherSpecResponse(const responseContent& content) {
    logMessage(LogInfo, "Agent: client <== server -- pullCipherSpecResponse");
    // This reply has no connection and fires no event: a bad code or bad content is only logged,
    // and the tunnel record stays as it was.
    if (content.Code != code::Success) {
        logMessage(LogError, "Agent: the code of PullCipherSpecResponse is unexpected");
        return;
    }
    if (!checkServerResponseLegality(content)) {
        logMessage(LogError, "Agent: the content of PullCipherSpecResponse is unexpected");
        return;
    }
    // The desktop program holds no tunnel device, so there are no AEAD slots to rebuild.
    agent_.records.updateTunInfo(
        [&](tunnelInfo& tunnel) { applyCipherSpecs(tunnel, content.CipherSpecList); });
}

void agentControllerLink::receiveCheckForUpdateResponse(const responseContent& content) {
    logMessage(LogInfo, "Agent: client <== server -- checkForUpdateResponse");
    // A reply that arrives while another call is running is dropped, and neither record nor code
    // is touched.
    if (!agent_.results.compareRunningApi("CheckForUpdate"))
        return;
    agent_.records.updateLatestInfo([&](latestInfoGroup& latest) {
        // shouldUpdate is always stored. The version and download fields change only on success
        // when the answer is not "no".
        latest.shouldUpdate = content.ShouldUpdate;
        if (content.Code != code::Success || content.ShouldUpdate == "no")
            return;
        latest.version = content.Version;
        latest.endpoint = content.KestoEndpoint;
        latest.objectName = content.KestoObjectName;
        latest.bucketName = content.KestoBucketName;
        latest.url = generateUrlFromKesto(content.KestoEndpoint, content.KestoBucketName,
                                          content.KestoObjectName);
    });
    // The record is written before the code is put, so the waiting call can read it.
    agent_.results.codeChannel().put("CheckForUpdate", content.Code);
}

void agentControllerLink::receiveGetClientConfigResponse(
    const std::shared_ptr<ControllerConnection>& conn, const responseContent& content) {
    logMessage(LogInfo, "Agent: client <== server -- GetClientConfigResponse");
    if (content.Code != code::Success) {
        fire(conn, "InnerEvent(GetConfigFailed)", {content.Code});
        return;
    }
    dnsSettings dns;
    // Without ConfigValue or Dns, the lists are built from a default-constructed dnsSettings.
    if (content.ConfigValue && content.ConfigValue->Dns)
        dns = *content.ConfigValue->Dns;
    auto servers = dnsListFrom(dns.DnsAddress, "dnsAddress");
    auto recover = dnsListFrom(dns.RecoverDnsAddress, "recoverDnsAddress");
    // Both lists are replaced in one update of the user record.
    agent_.records.updateUserInfo([&](userInfoGroup& u) {
        u.dnsConfig = std::move(servers);
        u.recoverDnsConfig = std::move(recover);
    });
    fire(conn, "InnerEvent(DnsSuccess)");
}

void agentControllerLink::receiveConnectVPNServerResponse(
    const std::shared_ptr<ControllerConnection>& conn, const responseContent& content) {
    logMessage(LogInfo, "Agent: client <== server -- connectVPNServerResponse");
    // Success moves the machine on with ReportAgwSuccess. Any other code fails the configuration
    // step with that code.
    if (content.Code == code::Success)
        fire(conn, "InnerEvent(ReportAgwSuccess)");
    else
        fire(conn, "InnerEvent(GetConfigFailed)", {content.Code});
}

void agentControllerLink::receiveReportBoxVersionResponse(
    const std::shared_ptr<ControllerConnection>& conn, const responseContent& content) {
    logMessage(LogInfo, "Agent: client <== server -- reportBoxVersionResponse");
    if (content.Code == code::Success)
        fire(conn, "InnerEvent(VersionSuccess)");
    else
        fire(conn, "InnerEvent(Failed)", {content.Code});
}

void agentControllerLink::receiveGetAccessServersResponse(
    const std::shared_ptr<ControllerConnection>& conn, const responseContent& content) {
    logMessage(LogInfo, "Agent: client <== server -- getAccessServersResponse");
    if (content.Code != code::Success) {
        fire(conn, "InnerEvent(GetConfigFailed)", {content.Code});
        return;
    }
    // Addresses that removeInvalidIp rejects are dropped. When none are left, the step fails with
    // ResourceExhausted rather than with the reply's code.
    const auto servers = removeInvalidIp(content.AccessServers);
    if (servers.empty()) {
        logMessage(LogError, "Agent: no valid access server in getAccessServersResponse");
        fire(conn, "InnerEvent(GetConfigFailed)", {std::int64_t{code::ResourceExhausted}});
        return;
    }
    const networkInfoGroup network = agent_.records.networkInfo();
    // Probing runs here, before the event, on the handlers' strand. Later messages of this
    // connection wait until every server has been probed.
    probeResultMap probes = probeAllReturnMap(servers, network.pingCount, network.pingGoroutine,
                                              network.pingInterval, network.pingWaitTime);
    fire(conn, "InnerEvent(AgwListSuccess)", {std::move(probes)});
}

void agentControllerLink::receiveModifyVpnUserPasswordResponse(const responseContent& content) {
    logMessage(LogInfo, "Agent: client <== server: modifyVpnUserPasswordResponse");
    // Whatever the code, it is put for the waiting call.
    agent_.results.codeChannel().put("ModifyPassword", content.Code);
}

void agentControllerLink::receiveUnknownMessage(const std::string& message) {
    // The command is byte 4 of the header, or -1 when the message has four bytes or fewer. A
    // header with command 9 gives 9.
    const int command = message.size() > 4 ? static_cast<unsigned char>(message[4]) : -1;
    logMessagef(LogError, "Unknown command type %d\n", command);
    logMessage(LogError, std::string(bodyOf(message)));
}

// ---------------------------------------------------------------- controller requests

void agentControllerLink::receiveServerRequest(const std::shared_ptr<ControllerConnection>& conn,
                                               const std::string& message) {
    std::string error;
    // Command-5 requests are decoded first, and an undecodable one fails with kUnreadable and gets
    // no reply.
    const auto content = serverRequestContent::decode(bodyOf(message), error);
    if (!content) {
        logMessage(LogError, "Cannot unmarshal server request content due to " + error);
        fire(conn, "InnerEvent(Failed)", {kUnreadable});
        return;
    }
    const auto header = controlHeader::decode(message);
    // The request's sequence is passed to each reply.
    const std::uint32_t sequence = header ? header->Sequence : 0;
    const std::string& action = content->Action;
    if (action == "ResetRequest")
        return receiveResetRequest(conn, *content, sequence);
    if (action == "RenegotiateVpnConnectionRequest")
        return receiveRenegotiateVpnConnectionRequest(conn, *content, sequence);
    if (action == "UpdateUserConfigRequest")
        return receiveUpdateUserConfigRequest(conn, *content, sequence);
    if (action == "ConfigApplicationClientRequest")
        return receiveConfigApplicationClientRequest(conn, *content, sequence);
    if (action == "UpdateCipherSpecRequest")
        return receiveUpdateCipherSpecRequest(conn, *content, sequence);
    if (action == "SetZantiVpnConfigRequest")
        return receiveSetZantiVpnConfigRequest(conn, *content, sequence);
    if (action == "ConfigRouteEntriesRequest")
        return receiveConfigRouteEntriesRequest(conn, *content, sequence);
    // An unknown request is only logged: no reply and no event.
    logMessage(LogError, action);
    logMessage(LogError, "Unknown server request");
}

void agentControllerLink::receiveResetRequest(const std::shared_ptr<ControllerConnection>& conn,
                                              const serverRequestContent& content,
                                              std::uint32_t sequence) {
    logMessage(LogInfo, "Agent: client <== server -- resetRequest");
    // The reply goes out first. The failure below is fired whether or not the send worked.
    if (auto error = requests_.responseReset(conn.get(), device(), sequence, content.RequestId);
        !error.empty())
        logMessage(LogError, "Failed to response reset box due to " + error + " \n");
    fire(conn, "InnerEvent(Failed)", {std::int64_t{code::LogoutByAdministrator}});
}

void agentControllerLink::receiveRenegotiateVpnConnectionRequest(
    const std::shared_ptr<ControllerConnection>& conn, const serverRequestContent& content,
    std::uint32_t sequence) {
    logMessage(LogInfo, "Agent: client <== server -- renegotiateVpnConnectionRequest");
    if (auto error = requests_.responseRenegotiateVpnConnection(conn.get(), device(), sequence,
                                                                content.RequestId);
        !error.empty())
        logMessage(LogError,
                   "Failed to response renegotiate vpn connection due to " + error + " \n");
    // The current tunnel server is excluded, and then a notification asks for a new one. No event
    // is fired.
    agent_.records.addExcludedServer(agent_.records.tunInfo().ServerIp, false);
    notify(conn, code::ServerInvalid);
}

void agentControllerLink::receiveUpdateUserConfigRequest(
    const std::shared_ptr<ControllerConnection>& conn, const serverRequestContent& content,
    std::uint32_t sequence) {
    logMessage(LogInfo, "Agent: client <== server -- updateUserConfigRequest");
    // InBps divided by one million: 2,500,000 gives 2.5.
    const float bandwidth = static_cast<float>(static_cast<double>(content.InBps) / 1'000'000.0);
    agent_.records.updateUserInfo([&](userInfoGroup& u) { u.bandwidth = bandwidth; });
    char text[32];
    // to_chars writes the shortest form, here "2.5", with no terminator. Only the written bytes go
    // to stdout, followed by a newline and a flush.
    const auto written = std::to_chars(text, text + sizeof text, bandwidth);
    std::fwrite(text, 1, static_cast<std::size_t>(written.ptr - text), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (auto error =
            requests_.responseUserConfig(conn.get(), device(), sequence, content.RequestId);
        !error.empty())
        logMessage(LogError, "Failed to response update user config due to " + error + " \n");
}

void agentControllerLink::receiveConfigApplicationClientRequest(
    const std::shared_ptr<ControllerConnection>& conn, const serverRequestContent& content,
    std::uint32_t sequence) {
    logMessage(LogInfo, "Agent: client <== server -- ConfigApplicationClientRequest");
    requests_.responseConfigApplicationClient(conn.get(), device(), sequence, content.RequestId);
    fire(conn, "InnerEvent(AppConfigSuccess)");
}

void agentControllerLink::receiveUpdateCipherSpecRequest(
    const std::shared_ptr<ControllerConnection>& conn, const serverRequestContent& content,
    std::uint32_t sequence) {
    logMessage(LogInfo, "Agent: client <== server -- updateCipherSpecRequest");
    // Content that fails the check gets no reply and fails the configuration step with
    // kUnreadable.
    if (!checkServerRequestLegality(content)) {
        logMessage(LogError, "Agent: The content of UpdateCipherSpecRequest is unexpected");
        fire(conn, "InnerEvent(GetConfigFailed)", {kUnreadable});
        return;
    }
    // The tunnel record is updated before the reply and the success event.
    agent_.records.updateTunInfo(
        [&](tunnelInfo& tunnel) { applyCipherSpecs(tunnel, content.CipherSpecList); });
    if (auto error =
            requests_.responseUpdateCipherSpec(conn.get(), device(), sequence, content.RequestId);
        !error.empty())
        logMessage(LogError, "Agent: send UpdateCipherSpecResponse failed -- " + error);
    fire(conn, "InnerEvent(CipherConfigSuccess)");
}

void agentControllerLink::receiveSetZantiVpnConfigRequest(
    const std::shared_ptr<ControllerConnection>& conn, const serverRequestContent& content,
    std::uint32_t sequence) {
    logMessage(LogInfo, "Agent: client <== server -- setZantiVpnConfigRequest");
    if (!checkServerRequestLegality(content)) {
        logMessage(LogError,
                   "Agent: the content of SetZantiVpnConfigRequest whose field(zantivpnConfig) is "
                   "unexpected");
        fire(conn, "InnerEvent(GetConfigFailed)", {kUnreadable});
        return;
    }
    // Only the first entry is applied.
    const zantivpnConfigEntry& entry = content.ZantivpnConfig.front();
    agent_.records.updateTunInfo([&](tunnelInfo& tunnel) {
        tunnel.ServerIp = entry.DestIp;
        tunnel.ServerPort = entry.Dport;
        tunnel.TunnelIp = entry.SourceIp + "/32";
        tunnel.TunnelPort = kSystemPickedPort;
        tunnel.ZantivpnKey = entry.Key;
        tunnel.ZantivpnId = entry.ZantivpnId;
    });
    if (auto error =
            requests_.responseSetZantiVpnConfig(conn.get(), device(), sequence, content.RequestId);
        !error.empty())
        logMessage(LogError, "Agent: send SetZantiVpnConfigResponse failed -- " + error);
    fire(conn, "InnerEvent(ZantivpnConfigSuccess)");
}

void agentControllerLink::receiveConfigRouteEntriesRequest(
    const std::shared_ptr<ControllerConnection>& conn, const serverRequestContent& content,
    std::uint32_t sequence) {
    logMessage(LogInfo, "Client <== Server: ConfigRouteEntriesRequest");
    // Here the reply goes out before the routes are stored. The event still follows both.
    if (auto error =
            requests_.responseConfigRouteEntries(conn.get(), device(), sequence, content.RequestId);
        !error.empty())
        logMessage(LogError, "Failed to send message -- " + error);
    auto routes = routesFromPush(content.PushRouteEntries);
    agent_.records.updateTunInfo(
        [&](tunnelInfo& tunnel) { tunnel.RouteEntries = std::move(routes); });
    fire(conn, "InnerEvent(RouteConfigSuccess)");
}

}  // namespace mirel
