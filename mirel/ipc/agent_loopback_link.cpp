#include "mirel/ipc/agent_loopback_link.h"

#include <chrono>

#include "mirel/agent/agent.h"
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
    explicit agentSink(mirelAgent& agent) : agent_(agent) {}
    // Readers blocked on a full agent queue give up from now on.
    void close() { closing_.close(); }

    // ---- desktop end ----
    void fireOuterEvent(const std::string& event) override { agent_.triggerOuter(event); }
    void pushTunnelStatistic(const tunnelStatistic& record) override {
        pushUntilClosing(agent_.tunnelStatisticChannel(), record);
    }
    void pushNotification(std::string text) override {
        pushUntilClosing(agent_.notificationChannel(), std::move(text));
    }
    void addExcludedServer(const std::string& address) override {
        agent_.addExcludedServer(address, true);
    }

    // ---- helper end ----
    void updateTunnelInfo(const tunnelInfo& info) override { agent_.takeTunnelInfo(info); }

  private:
    template <typename T>
    void pushUntilClosing(Chan<T>& queue, T value) {
        while (!closing_.closed()) {
            if (queue.push_for(value, kQueueRecheck) || queue.closed())
                return;
        }
    }

    mirelAgent& agent_;
    Signal closing_;
};

class agentLoopbackLink final : public loopbackLink {
  public:
    agentLoopbackLink(mirelAgent& agent, const loopbackSettings& settings,
                      extensionAppLink::exitHook onWatchdog)
        : sink_(agent),
          main_(settings, sink_),
          extension_(settings, sink_, std::move(onWatchdog)) {}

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

std::unique_ptr<loopbackLink> makeAgentLoopbackLink(mirelAgent& agent, loopbackSettings settings,
                                                    extensionAppLink::exitHook onWatchdog) {
    return std::make_unique<agentLoopbackLink>(agent, settings, std::move(onWatchdog));
}

}  // namespace mirel
