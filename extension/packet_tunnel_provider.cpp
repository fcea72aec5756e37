/*
 * Runs one tunnel start and stop, with status going to the desktop program and the core.
 * readStartOptions parses the options. startTunnel builds the device through a
 * TunnelNetworkSettings object, hands a descriptor to the core's startVPN and reads the JSON
 * reply. Every failed start ends in failStart, which drops the watch descriptor, tears the device
 * down and writes a Failed line. requestStop may come from another thread: it records the first
 * cause under stopMutex_ and cancels the core's start. startTunnel checks that record before
 * handing over the descriptor and again after startVPN returns.
 */
#include "extension/packet_tunnel_provider.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "extension/stop_reason.h"
#include "mirel/base/json_writer.h"
#include "mirel/base/logger.h"
#include "mirel/base/shown_text.h"
#include "mirel/model/api_response.h"

namespace mirel::extension {

using platform::TunnelStatusLine;

// Only the first request is kept; later ones leave stop_ alone. cancelStart still runs on every
// call, outside the lock, so a waiting start is woken without holding stopMutex_ during the core
// call.
void PacketTunnelProvider::requestStop(StopCause cause, std::int32_t reason) {
    {
        std::lock_guard hold(stopMutex_);
        if (!stop_)
            stop_ = stopRequest{cause, reason};
    }
    core_.cancelStart();
}

// Returns a copy taken under the lock, so the start thread sees cause and reason as one consistent
// pair.
std::optional<PacketTunnelProvider::stopRequest> PacketTunnelProvider::stopRequested() const {
    std::lock_guard hold(stopMutex_);
    return stop_;
}

// Reports two statuses in order: first what the start answered, then the stop reason, as
// stopTunnel would. failStart then removes the device and writes the Failed line naming the cause.
PacketTunnelProvider::StartResult PacketTunnelProvider::failStopped(const stopRequest& stop,
                                                                    std::int32_t status) {
    const char* why = "stopped by a signal during the start";
    if (stop.cause == StopCause::Request)
        why = "stopped by a stop request during the start";
    else if (stop.cause == StopCause::InputClosed)
        why = "stopped during the start: standard input closed, the desktop program has gone";
    output_.systemLog(std::string("Extension app: ") + why);
    reportStatus(status);
    if (const auto line = stopReasonLogLine(stop.reason); !line.empty())
        output_.systemLog(std::string(line));
    reportStatus(stop.reason);
    return failStart(why);
}

PacketTunnelProvider::PacketTunnelProvider(tunnelCore& core, providerOutput& output,
                                           Settings settings)
    : core_(core), output_(output), settings_(std::move(settings)) {
    // Filling a default here lets startTunnel call the factory without checking it.
    if (!settings_.makeNetworkSettings)
        settings_.makeNetworkSettings = [] { return platform::createTunnelNetworkSettings(); };
}

PacketTunnelProvider::~PacketTunnelProvider() = default;

std::string PacketTunnelProvider::interfaceName() const {
    return network_ ? network_->interfaceName() : std::string();
}

void PacketTunnelProvider::reportStatus(std::int32_t status) {
    // The line first: the desktop program learns the status at once, even while
    // the frame waits for a link that writes nothing.
    output_.statusLine({TunnelStatusLine::Kind::Status, status, {}});
    core_.notifyVPNProcessStatus(status);
}

// The device and its watch descriptor are gone before the Failed line goes out, so the parent
// never hears of a failure while the device still exists.
PacketTunnelProvider::StartResult PacketTunnelProvider::failStart(const std::string& why) {
    watch_.reset();
    if (network_)
        network_->teardown();
    network_.reset();
    output_.statusLine({TunnelStatusLine::Kind::Failed, 0, why});
    return StartResult::Failed;
}

std::optional<tunnelStartOptions> PacketTunnelProvider::readStartOptions(std::string_view text,
                                                                         providerOutput& output) {
    // Any member of the helper's group writes the options: no byte of them may
    // start a log line of its own or steer a terminal.
    // Their line breaks (the one that ends them, a reply written indented) are
    // no part of the event.
    output.systemLog("Mirel TunnelProvider start with option: " +
                     shownText(jsonOnOneLine(hideSecretField(text))));
    std::string error;
    auto options = tunnelStartOptions::parse(text, &error);
    // On refused options no status is reported and the core is not touched; the only event is the
    // Failed line, and the text overload returns BadOptions.
    if (!options) {
        output.systemLog(
            "Hey, it seem that you are using wrong configuration to excute mirel extension", true);
        output.systemLog("Extension app: bad start options -- " + error, true);
        output.statusLine({TunnelStatusLine::Kind::Failed, 0, "bad start options: " + error});
    }
    return options;
}

PacketTunnelProvider::StartResult PacketTunnelProvider::startTunnel(std::string_view text) {
    const auto options = readStartOptions(text, output_);
    return options ? startTunnel(*options) : StartResult::BadOptions;
}

PacketTunnelProvider::StartResult PacketTunnelProvider::startTunnel(
    const tunnelStartOptions& options) {
    output_.statusLine({TunnelStatusLine::Kind::Connecting, 0, {}});
    // Stored before any step can fail, so includedRoutes shows the options' routes even after a
    // failed start.
    routes_ = options.routes;
    output_.systemLog("Hey, I am mirel system extension");
    if (settings_.logFolder)
        output_.systemLog("Hey, I am using " + settings_.logFolder->path() + " to save log");

    // The token must be in place before the store directory starts the link.
    core_.setLinkToken(options.linkToken);
    // On one line, as the other replies: the system log shows each line apart.
    output_.systemLog(jsonOnOneLine(core_.setStoreDir(settings_.logFolder, options.localPort)));

    network_ = settings_.makeNetworkSettings();
    output_.systemLog("Hey, I begin to set tunnel network setting");
    // Each step below runs only while refused is empty, so the first refusal skips the rest. For
    // example, a refused setMtu skips the address, the routes and establish. A null factory result
    // sets a refusal before network_ is used.
    std::string refused;
    if (!network_)
        refused = "no tunnel settings available";
    if (refused.empty())
        refused = network_->setTunnelRemoteAddress(options.serverIp);
    if (refused.empty())
        refused = network_->setMtu(settings_.mtu);
    if (refused.empty())
        refused = network_->setIpv4Address(options.tunnelIp.addressText(), options.tunnelIp.length);
    // The loop still visits every route after a refusal but calls nothing more.
    for (const auto& route : options.routes)
        if (refused.empty())
            refused = network_->addIncludedRoute(route.addressText(), route.length);
    if (refused.empty())
        refused = network_->establish();
    if (!refused.empty()) {
        output_.systemLog("Error occur, cannot set tunnel network setting", true);
        output_.systemLog("Extension app: " + refused, true);
        return failStart("cannot set tunnel network setting: " + refused);
    }

    // A stop that came while the device was being set up ends the start before any descriptor
    // reaches the core.
    if (const auto stop = stopRequested())
        return failStopped(*stop, static_cast<std::int32_t>(code::UdpOnlineFailed));
    output_.systemLog("Hey, I begin to pass tun scoket to SDK");
    UniqueFd fd = network_->tunnelFd();
    // Two separate descriptors of the device: fd goes to the core, and watch_ stays with the
    // provider for deviceWatchFd.
    watch_ = network_->tunnelFd();
    if (!fd || !watch_) {
        output_.systemLog("Error occur, I cannot get the network socket", true);
        reportStatus(21);
        return failStart("cannot get the tunnel descriptor");
    }
    output_.systemLog("Hey, I successfully get the tun socket then start vpn");
    // release() gives up ownership, so fd will not close the descriptor the core now holds.
    const std::string reply = core_.startVPN(fd.release());  // StartVPN owns it from here

    // With exceptions off, invalid JSON gives a discarded value instead of throwing.
    const nlohmann::json parsed = nlohmann::json::parse(reply, nullptr, false);
    if (parsed.is_discarded()) {
        output_.systemLog("wrong config", true);
        reportStatus(21);
        return failStart("the tunnel start answered no JSON");
    }
    if (!parsed.is_object() || !parsed.contains("code")) {
        reportStatus(21);
        return failStart("the tunnel start answered no code");
    }
    // On one line: the system log shows each line of a text apart.
    output_.systemLog(parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    const auto& code = parsed["code"];
    // The range check keeps the cast below exact. For example, 3000000000 is refused here rather
    // than wrapped to a negative status.
    if (!code.is_number_integer() || code.get<std::int64_t>() < INT32_MIN ||
        code.get<std::int64_t>() > INT32_MAX) {
        reportStatus(21);
        return failStart("the tunnel start answered a code that is not a number");
    }
    const auto value = static_cast<std::int32_t>(code.get<std::int64_t>());
    // When a stop came during startVPN, a non-200 answer is passed on as the start's status. A 200
    // means the tunnel came up, so it is stopped first and UdpOnlineFailed is reported in its
    // place.
    if (const auto stop = stopRequested()) {
        if (value != 200)
            return failStopped(*stop, value);
        // Up just as the stop came: it goes down again before anyone is told it is up.
        core_.stopVPN();
        return failStopped(*stop, static_cast<std::int32_t>(code::UdpOnlineFailed));
    }
    if (value == 200) {
        output_.systemLog("Congratulation, mirel-vpn begin to start");
        reportStatus(20);
        output_.statusLine({TunnelStatusLine::Kind::Connected, 0, network_->interfaceName()});
        return StartResult::Up;
    }
    output_.systemLog("Hey, extension will be closed because the server or tun device is invalid",
                      true);
    // Waits until the status frame is written (at most about 3 s) before the device goes.
    reportStatus(value);
    std::string message = "the tunnel start answered " + std::to_string(value);
    // The message is appended only when it is a string. For example, 500 with "bad server" gives
    // "the tunnel start answered 500 (bad server)".
    if (parsed.contains("message") && parsed["message"].is_string())
        message += " (" + parsed["message"].get<std::string>() + ")";
    return failStart(message);
}

// Writes a Disconnecting line, reports the reason and stops the data plane, then removes the
// device; the Disconnected line comes last, once everything is gone.
void PacketTunnelProvider::stopTunnel(std::int32_t reason) {
    output_.systemLog("Mirel TunnelProvider stop");
    if (const auto line = stopReasonLogLine(reason); !line.empty())
        output_.systemLog(std::string(line));
    output_.statusLine({TunnelStatusLine::Kind::Disconnecting, reason, {}});
    reportStatus(reason);
    core_.stopVPN();  // its reply says nothing the stop could act on
    watch_.reset();
    if (network_)
        network_->teardown();
    network_.reset();
    output_.statusLine({TunnelStatusLine::Kind::Disconnected, reason, {}});
}

}  // namespace mirel::extension

namespace mirel::extension {

// Does nothing when no device exists. A refusal is only logged, and the tunnel keeps running.
void PacketTunnelProvider::followRouteChanges() {
    if (!network_)
        return;
    if (const auto error = network_->followRouteChanges(); !error.empty())
        output_.systemLog("Extension app: cannot keep the access server's route -- " + error, true);
}

// Removes the same device state as failStart, but writes no status line and does not call stopVPN.
void PacketTunnelProvider::removeAfterLostDesktop() {
    output_.systemLog(
        "Extension app: no heartbeat from the desktop program, removing the tunnel's device and "
        "routes",
        true);
    watch_.reset();
    if (network_)
        network_->teardown();
    network_.reset();
}

}  // namespace mirel::extension
