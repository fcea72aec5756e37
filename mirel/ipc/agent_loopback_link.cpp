#include "mirel/ipc/agent_loopback_link.h"

#include <chrono>

#include "mirel/base/signal.h"
#include "mirel/ipc/link_token.h"
#include "mirel/ipc/main_app_link.h"

namespace mirel {
namespace {

// How often a reader waiting on a full agent queue looks whether the link is
// being destroyed.
constexpr std::chrono::milliseconds kQueueRecheck{200};

// What arrives over the link, handed to the agent.
class agentSink final : public mainAppLinkSink, public extensionAppLinkSink {
  public:
    explicit agentSink(loopbackHost& host) : host_(host) {}
    // Readers blocked on a full agent queue give up from now on.
    void close() { closing_.close(); }

    // ---- desktop end ----
    void fireOuterEvent(const std::string& event) override { host_.triggerOuter(event, {}); }
    void pushTunnelStatistic(const tunnelStatistic& record) override {
        // The session is the one the record arrived in, also when it waits for room.
        pushUntilClosing(host_.tunnelStatisticChannel(),
                         sessionStatistic{host_.notificationChannel().session(), record});
    }
    void pushNotification(std::string text) override {
        pushUntilClosing(host_.notificationChannel(), std::move(text));
    }
    void addExcludedServer(const std::string& address) override {
        host_.addExcludedServer(address, true);
    }

    // ---- helper end ----
    void updateTunnelInfo(const tunnelInfo& info) override { host_.takeTunnelInfo(info); }

  private:
    template <typename Queue, typename T>
    void pushUntilClosing(Queue& queue, T value) {
        while (!closing_.closed()) {
            if (queue.push_for(value, kQueueRecheck) || queue.closed())
                return;
        }
    }

    loopbackHost& host_;
    Signal closing_;
};

class agentLoopbackLink final : public loopbackLink {
  public:
    agentLoopbackLink(loopbackHost& host, const loopbackSettings& settings,
                      extensionAppLink::exitHook onWatchdog)
        : sink_(host), main_(settings, sink_), extension_(settings, sink_, std::move(onWatchdog)) {}

    // The links join their tasks when they are destroyed, right after this.
    ~agentLoopbackLink() override { sink_.close(); }

    bool listen() override { return main_.mainAppListen(); }
    int localPort() const override { return main_.localPort(); }
    std::string issueLinkToken() override {
        std::string token = newLinkToken();
        main_.setLinkToken(token);
        return token;
    }
    void updateTunnelInfo(const tunnelInfo& info) override { main_.updateTunnelInfo(info); }

    void setLinkToken(const std::string& token) override { extension_.setLinkToken(token); }
    void connect(int port) override { extension_.extensionAppConnect(port); }
    void stopTasks() override {
        sink_.close();
        extension_.stop();
    }
    void sendMessageToMainApp(const std::string& payload, std::uint8_t type) override {
        extension_.sendMessageToMainApp(payload, type);
    }

  private:
    agentSink sink_;
    // Declared after the sink: destroyed (and their tasks joined) before it.
    mainAppLink main_;
    extensionAppLink extension_;
};

}  // namespace

std::unique_ptr<loopbackLink> makeAgentLoopbackLink(loopbackHost& host, loopbackSettings settings,
                                                    extensionAppLink::exitHook onWatchdog) {
    return std::make_unique<agentLoopbackLink>(host, settings, std::move(onWatchdog));
}

}  // namespace mirel
