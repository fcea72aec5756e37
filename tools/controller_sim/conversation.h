#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/controller_sim/controller_sim.h"
#include "tools/road/road_values.h"

namespace mirel::sim {

// One cipher-spec entry as the controller sends it.
struct SimKey {
    std::string encKey;  // 16 bytes for a legal list
    std::int64_t index = 0;
};

// The tunnel endpoint of the tunnel-configuration push.
struct SimTunnel {
    std::uint32_t zantivpnId = 0x123456;
    std::string encapType = "udp";
    std::string encryptType = "wireguard";
    std::string sourceIp = "10.8.0.2";
    std::string destIp = "127.0.0.1";
    std::string dport = "51820";
    std::string key = "0123456789abcdef";
};

// What the scripted controller answers. Codes other than 200 make the answer a
// refusal; `silent` actions are recorded and never answered.
struct ConversationScript {
    std::int64_t bindCode = 200;
    std::string suggestedMirelId = "box-7";
    // For bindCode 301: the "redirectInfo" object (null leaves it out).
    nlohmann::json redirectInfo;

    std::int64_t versionCode = 200;
    std::int64_t stsCode = 200;
    bool withStsInfo = true;
    std::string asKeyId = "STS.id";
    std::string asKeySecret = "sts-secret";
    std::string stsToken = "sts-token";

    std::int64_t clientConfigCode = 200;
    bool withDns = true;
    std::string dnsAddress = "10.8.0.53,10.8.0.54";
    std::string recoverDnsAddress = "192.168.1.1";

    std::int64_t accessServersCode = 200;
    std::vector<std::string> accessServers = {"127.0.0.1"};

    std::int64_t connectServerCode = 200;
    // After a successful connect-server reply: the four pushes, in this order.
    bool pushConfiguration = true;
    std::vector<SimKey> keys = {{"aaaaaaaaaaaaaaa0", 0},
                                {"bbbbbbbbbbbbbbb1", 1},
                                {"ccccccccccccccc2", 2},
                                {"ddddddddddddddd3", 3},
                                {"eeeeeeeeeeeeeee4", 4}};
    SimTunnel tunnel;
    std::vector<std::string> routes = {"10.0.0.0/8,172.16.0.0/12", "192.168.0.0/16"};
    // A user-configuration push (bandwidth) before the four, when not 0.
    std::int64_t inBps = 2'500'000;
    // The pushes go out one by one from a task of their own: the first this
    // long after the connect-server reply, each next one this long after the
    // client answered the previous one. A push not answered within
    // pushReplyWait ends the series.
    std::chrono::milliseconds pushDelay{100};
    std::chrono::milliseconds pushReplyWait{2000};

    std::int64_t modifyPasswordCode = 200;
    std::int64_t checkForUpdateCode = 200;
    std::set<std::string> silent;  // request actions never answered
};

// `base` with the access-server list, keys, tunnel configuration, routes,
// cloud credentials and (when the road names them) DNS servers of one run of
// the road, so the client gets what the access server and the cloud simulators
// work with.
ConversationScript scriptForRoad(const roadValues& road, ConversationScript base = {});

// The controller's side of the whole conversation, as a responder for a
// ControllerSim: bind, version, credentials, DNS settings, access-server list,
// connect-server with the configuration pushes, logout, password change and
// update check; plus builders of the pushes a test sends later (reset, keys,
// routes, renegotiation, ...). Thread-safe; the script may be changed at any time.
class ControllerConversation {
  public:
    explicit ControllerConversation(ConversationScript script = {});
    ~ControllerConversation();
    ControllerConversation(const ControllerConversation&) = delete;
    ControllerConversation& operator=(const ControllerConversation&) = delete;

    void setScript(const ConversationScript& script);
    ConversationScript script() const;
    // Installs this conversation as `sim`'s responder (pushes go to `sim`).
    // Call stop() before `sim` goes away.
    void attach(ControllerSim& sim);
    // Ends and joins the push tasks; later pushes are not sent.
    void stop();
    ControllerSim::Responder responder();

    // Sequence number for the next push of this controller.
    std::uint32_t nextSequence() { return ++sequence_; }

    // Bodies of controller requests (command 5).
    static std::string cipherSpecPush(const std::vector<SimKey>& keys);
    static std::string tunnelConfigPush(const SimTunnel& tunnel);
    static std::string appConfigPush();
    static std::string routePush(const std::vector<std::string>& subnets);
    static std::string userConfigPush(std::int64_t inBps);
    static std::string renegotiatePush();
    static std::string resetPush();
    // A whole command-5 frame with this conversation's next sequence number.
    std::string pushFrame(const std::string& body) { return simFrame(5, nextSequence(), body); }

    // The "action" of a recorded message's body ("" when it has none).
    static std::string actionOf(const SimMessage& message);

  private:
    std::vector<std::string> answer(const SimMessage& message);
    void pushConfiguration(std::vector<std::string> frames, std::chrono::milliseconds delay,
                           std::chrono::milliseconds replyWait);

    mutable std::mutex mutex_;
    ConversationScript script_;
    std::atomic<std::uint32_t> sequence_{1000};
    ControllerSim* sim_ = nullptr;
    mirel::Signal stopping_;
    std::vector<std::thread> pushers_;  // guarded by mutex_
};

}  // namespace mirel::sim
