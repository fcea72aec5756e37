/*
 * Scripts the controller's side of a conversation on top of ControllerSim. attach installs a
 * responder that calls answer on the simulator's connection threads; answer reads the request's
 * action, consults a copy of the ConversationScript and returns reply frames. After a successful
 * ConnectVPNServerRequest it starts a pusher thread that sends configuration frames one at a time,
 * each after the previous one was answered. script_, sim_ and pushers_ share mutex_, and stop()
 * joins the pushers; the responder captures this, so the conversation must outlive the simulator's
 * use of it.
 */
#include "tools/controller_sim/conversation.h"

namespace mirel::sim {
namespace {

using nlohmann::json;

// Echoes the request's requestId when it is a string, otherwise an empty string.
std::string requestIdOf(const json& body) {
    return body.contains("requestId") && body["requestId"].is_string()
               ? body["requestId"].get<std::string>()
               : std::string();
}

// Any code other than 200 gets the message "refused"; a 301 from a bind reads "refused" too.
json response(const std::string& action, const json& request, std::int64_t code) {
    return {{"action", action},
            {"requestId", requestIdOf(request)},
            {"code", code},
            {"message", code == 200 ? "success" : "refused"}};
}

// action and requestId overwrite same-named fields; for "ResetRequest" the requestId is
// "push-ResetRequest".
std::string pushBody(const std::string& action, json fields = json::object()) {
    fields["action"] = action;
    fields["requestId"] = "push-" + action;
    return fields.dump();
}

}  // namespace

// Overlays one road's values on a base script: servers, keys, tunnel, routes and credentials are
// replaced, while DNS changes only when the road names servers, otherwise base's DNS settings
// stay.
ConversationScript scriptForRoad(const roadValues& road, ConversationScript base) {
    base.accessServers = {road.serverIp};
    base.keys.clear();
    for (const auto& key : road.keys) base.keys.push_back({key.encKey, key.index});
    base.tunnel.zantivpnId = road.tunnelId;
    base.tunnel.sourceIp = road.tunnelIp;
    base.tunnel.destIp = road.serverIp;
    base.tunnel.dport = road.serverPort;
    base.tunnel.key = road.challengeKey;
    base.routes = road.routes;
    // The credentials reply hands out what the cloud simulators accept.
    base.asKeyId = road.asKeyId;
    base.asKeySecret = road.asKeySecret;
    base.stsToken = road.stsToken;
    if (!road.dnsServers.empty()) {
        base.withDns = true;
        base.dnsAddress.clear();
        for (const auto& server : road.dnsServers)
            base.dnsAddress += (base.dnsAddress.empty() ? "" : ",") + server;
    }
    return base;
}

ControllerConversation::ControllerConversation(ConversationScript script)
    : script_(std::move(script)) {}

void ControllerConversation::setScript(const ConversationScript& script) {
    std::lock_guard lock(mutex_);
    script_ = script;
}

ConversationScript ControllerConversation::script() const {
    std::lock_guard lock(mutex_);
    return script_;
}

ControllerConversation::~ControllerConversation() {
    stop();
}

// sim_ is set before the responder is installed, so a reply that starts pushes finds the
// simulator.
void ControllerConversation::attach(ControllerSim& sim) {
    {
        std::lock_guard lock(mutex_);
        sim_ = &sim;
    }
    sim.setResponder(responder());
}

// stopping_ closes before the swap, so answer, which checks it under mutex_, either adds its
// pusher before the swap or adds none; each pusher started is joined here.
void ControllerConversation::stop() {
    stopping_.close();
    std::vector<std::thread> pushers;
    {
        std::lock_guard lock(mutex_);
        pushers.swap(pushers_);
    }
    for (auto& t : pushers) t.join();
}

void ControllerConversation::pushConfiguration(std::vector<std::string> frames,
                                               std::chrono::milliseconds delay,
                                               std::chrono::milliseconds replyWait) {
    ControllerSim* sim;
    {
        std::lock_guard lock(mutex_);
        sim = sim_;
    }
    // Returns when no simulator is attached or when stopping_ reports a stop during the initial
    // delay.
    if (!sim || stopping_.wait_for(delay))
        return;
    for (const auto& frame : frames) {
        // A failed push, such as when no connection is live, ends the whole configuration.
        if (stopping_.closed() || !sim->pushRaw(frame))
            return;
        // The pushed frame's sequence sits in header bytes 8 to 11, big-endian; the reply is
        // matched on it.
        const std::uint32_t sequence =
            static_cast<std::uint8_t>(frame[8]) << 24 | static_cast<std::uint8_t>(frame[9]) << 16 |
            static_cast<std::uint8_t>(frame[10]) << 8 | static_cast<std::uint8_t>(frame[11]);
        // Wait for the answer in short steps so stop() never waits long.
        const auto deadline = std::chrono::steady_clock::now() + replyWait;
        bool answered = false;
        // Each 50 ms wait rechecks stopping_ and the deadline; the awaited reply is a command 6
        // message carrying the pushed sequence.
        while (!answered && !stopping_.closed() && std::chrono::steady_clock::now() < deadline)
            answered = sim->waitForMessage(
                              [&](const SimMessage& m) {
                                  return m.command == 6 && m.sequence == sequence;
                              },
                              std::chrono::milliseconds(50))
                           .has_value();
        // A refused push ends the configuration, as the controller gives up on it.
        if (!answered || stopping_.wait_for(delay))
            return;
    }
}

ControllerSim::Responder ControllerConversation::responder() {
    return [this](const SimMessage& message) { return answer(message); };
}

// Parses without exceptions; invalid JSON, a non-object or a non-string action yields an empty
// action.
std::string ControllerConversation::actionOf(const SimMessage& message) {
    const auto body = json::parse(message.body, nullptr, false);
    if (!body.is_object() || !body.contains("action") || !body["action"].is_string())
        return {};
    return body["action"].get<std::string>();
}

std::string ControllerConversation::cipherSpecPush(const std::vector<SimKey>& keys) {
    json entries = json::array();
    // authKey is always the constant "unused"; only encKey and index come from the script.
    for (const auto& key : keys)
        entries.push_back({{"encKey", key.encKey}, {"authKey", "unused"}, {"index", key.index}});
    return pushBody("UpdateCipherSpecRequest",
                    {{"cipherSpecList",
                      json::array({{{"dravikInstanceId", "dravik-1"}, {"cipherSpec", entries}}})}});
}

std::string ControllerConversation::tunnelConfigPush(const SimTunnel& t) {
    return pushBody("SetZantiVpnConfigRequest",
                    {{"zantivpnConfig", json::array({{{"zantivpnId", t.zantivpnId},
                                                      {"encapType", t.encapType},
                                                      {"encryptType", t.encryptType},
                                                      {"enableOpt", "on"},
                                                      {"sourceIp", t.sourceIp},
                                                      {"sport", "0"},
                                                      {"destIp", t.destIp},
                                                      {"dport", t.dport},
                                                      {"key", t.key}}})}});
}

std::string ControllerConversation::appConfigPush() {
    return pushBody("ConfigApplicationClientRequest");
}

std::string ControllerConversation::routePush(const std::vector<std::string>& subnets) {
    json entries = json::array();
    for (const auto& subnet : subnets) entries.push_back({{"subnet", subnet}});
    return pushBody("ConfigRouteEntriesRequest", {{"pushRouteEntries", entries}});
}

std::string ControllerConversation::userConfigPush(std::int64_t inBps) {
    return pushBody("UpdateUserConfigRequest", {{"inBps", inBps}, {"outBps", inBps}});
}

std::string ControllerConversation::renegotiatePush() {
    return pushBody("RenegotiateVpnConnectionRequest");
}

std::string ControllerConversation::resetPush() {
    return pushBody("ResetRequest");
}

std::vector<std::string> ControllerConversation::answer(const SimMessage& message) {
    if (message.command != 3 && message.command != 7)
        return {};
    const auto request = json::parse(message.body, nullptr, false);
    if (!request.is_object())
        return {};
    const std::string action = actionOf(message);
    // A copy, so setScript during the answer cannot change the values in use.
    const ConversationScript s = script();
    if (s.silent.count(action))
        return {};

    // Replies go out as command 8 under the request's sequence, except the bind answer below,
    // which uses command 4.
    auto reply = [&](const json& body) { return simFrame(8, message.sequence, body.dump()); };
    if (action == "BindCloudBoxRequest") {
        json body = response("BindCloudBoxResponse", request, s.bindCode);
        if (!s.suggestedMirelId.empty())
            body["suggestedMirelId"] = s.suggestedMirelId;
        // redirectInfo is added only for a 301 code and only when the script sets it.
        if (s.bindCode == 301 && !s.redirectInfo.is_null())
            body["redirectInfo"] = s.redirectInfo;
        return {simFrame(4, message.sequence, body.dump())};
    }
    if (action == "ReportBoxVersionRequest")
        return {reply(response("ReportBoxVersionResponse", request, s.versionCode))};
    if (action == "GetStsInfoRequest") {
        json body = response("GetStsInfoResponse", request, s.stsCode);
        if (s.withStsInfo)
            body["stsInfo"] = {{"asKeyId", s.asKeyId},
                               {"asKeySecret", s.asKeySecret},
                               {"stsToken", s.stsToken},
                               {"validityTime", 3600}};
        return {reply(body)};
    }
    if (action == "GetClientConfigRequest") {
        json body = response("GetClientConfigResponse", request, s.clientConfigCode);
        if (s.withDns)
            body["configValue"] = {
                {"dns",
                 {{"dnsAddress", s.dnsAddress}, {"recoverDnsAddress", s.recoverDnsAddress}}}};
        return {reply(body)};
    }
    if (action == "GetAccessServersRequest") {
        json body = response("GetAccessServersResponse", request, s.accessServersCode);
        body["accessServers"] = s.accessServers;
        return {reply(body)};
    }
    // The answer frame is returned now, while the pushes go out later from a thread after
    // pushDelay, in this order: user config (only when inBps is nonzero), cipher spec, tunnel,
    // application config, routes.
    if (action == "ConnectVPNServerRequest") {
        const std::string answer =
            reply(response("ConnectVPNServerResponse", request, s.connectServerCode));
        if (s.connectServerCode != 200 || !s.pushConfiguration)
            return {answer};
        std::vector<std::string> pushes;
        if (s.inBps != 0)
            pushes.push_back(pushFrame(userConfigPush(s.inBps)));
        pushes.push_back(pushFrame(cipherSpecPush(s.keys)));
        pushes.push_back(pushFrame(tunnelConfigPush(s.tunnel)));
        pushes.push_back(pushFrame(appConfigPush()));
        pushes.push_back(pushFrame(routePush(s.routes)));
        std::lock_guard lock(mutex_);
        // Checked under mutex_ so stop() cannot miss a pusher added here.
        if (!stopping_.closed())
            pushers_.emplace_back(
                [this, pushes = std::move(pushes), delay = s.pushDelay, wait = s.pushReplyWait] {
                    pushConfiguration(pushes, delay, wait);
                });
        return {answer};
    }
    if (action == "PullCipherSpecRequest") {
        json body = response("PullCipherSpecResponse", request, 200);
        // Reuses the cipher-spec push body so pull and push carry the same list.
        body["cipherSpecList"] = json::parse(cipherSpecPush(s.keys))["cipherSpecList"];
        return {reply(body)};
    }
    if (action == "LogoutVpnUserRequest")
        return {reply(response("LogoutVpnUserResponse", request, 200))};
    if (action == "ModifyVpnUserPasswordRequest")
        return {reply(response("ModifyVpnUserPasswordResponse", request, s.modifyPasswordCode))};
    if (action == "CheckForUpdateRequest") {
        json body = response("CheckForUpdateResponse", request, s.checkForUpdateCode);
        // shouldUpdate is always "no", whatever the code.
        body["shouldUpdate"] = "no";
        return {reply(body)};
    }
    return {};
}

}  // namespace mirel::sim
