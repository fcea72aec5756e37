#include "mirel/agent/unavailable_components.h"

#include <atomic>
#include <chrono>

#include "mirel/base/logger.h"
#include "mirel/base/signal.h"
#include "mirel/base/task_set.h"
#include "mirel/model/api_response.h"

namespace mirel {
namespace {

constexpr const char* kMissing = "not available in this build";

class unavailableController final : public controllerLink {
  public:
    explicit unavailableController(callResults& results) : results_(results) {}

    std::string triggerInner(const std::string& event, const fsmArgs& args) override {
        // Both connection attempts end at once with CannotConnect for the waiting call, while the
        // trigger itself still answers Success.
        if (event == "InnerEvent(TryConnect)" || event == "InnerEvent(TryDnsConfig)") {
            logMessagef(LogError, "Agent: cannot connect to server -- controller connection is %s",
                        kMissing);
            deliver(code::CannotConnect);
        } else if (event == "InnerEvent(Failed)") {
            // any_cast on a pointer gives null for a wrong type, so an empty list and a non-int64
            // first argument both deliver UnknownBug.
            const auto* code = args.empty() ? nullptr : std::any_cast<std::int64_t>(&args[0]);
            deliver(code ? *code : code::UnknownBug);
        } else {
            logMessagef(LogError, "FSM: Ignore %s in state InnerState(UnInit)", event.c_str());
            // Other events get the bare text "Ignore", not a JSON response.
            return "Ignore";
        }
        return generateApiResponseByCode(code::Success);
    }
    // Always the initial state, since nothing here ever connects.
    std::string innerState() const override { return "InnerState(UnInit)"; }
    std::string sendLogout() override { return missing(); }
    std::string sendModifyPassword(const std::string&, const std::string&,
                                   const std::string&) override {
        return missing();
    }
    std::string sendCheckForUpdate(const std::string&) override { return missing(); }
    void closeConnection() override {}

  private:
    static std::string missing() { return std::string("controller connection is ") + kMissing; }
    void deliver(std::int64_t code) {
        // The waiter is forgotten only after it has taken the code, so one call gets one code and
        // a later code needs a new open().
        if (results_.codeChannel().put(code))
            results_.codeChannel().reset();
    }
    callResults& results_;
};

class unavailableLoopback final : public loopbackLink {
  public:
    bool listen() override {
        logMessagef(LogError, "Main app: loopback link is %s, no helper can join", kMissing);
        return false;
    }
    // No port is open, so 0 is reported, and no token is issued.
    int localPort() const override { return 0; }
    std::string issueLinkToken() override { return {}; }
    void updateTunnelInfo(const tunnelInfo&) override {
        logMessagef(LogError, "Main app: loopback link is %s, tunnel info not sent", kMissing);
    }
    void setLinkToken(const std::string&) override {
        logMessagef(LogError, "Extension app: loopback link is %s, link token ignored", kMissing);
    }
    void connect(int) override {
        logMessagef(LogError, "Extension app: loopback link is %s, no connection", kMissing);
    }
    void sendMessageToMainApp(const std::string&, std::uint8_t type) override {
        logMessagef(LogError, "Extension app: loopback link is %s, frame of type %d dropped",
                    kMissing, static_cast<int>(type));
    }
};

class unavailableDataPlane final : public tunnelDataPlane {
  public:
    std::int64_t turnOn(int) override {
        logMessagef(LogError, "Tunnel: data plane is %s", kMissing);
        return code::UnknownBug;
    }
    void turnOff() override {}
    // running() is false, so the guarded closes in the tunnel actions are skipped; turnOff and
    // updateTunnelKey have nothing to undo or update.
    bool running() const override { return false; }
    void updateTunnelKey(const tunnelInfo&) override {}
};

class unavailableQualityReporter final : public tunnelQualityReporter {
  public:
    explicit unavailableQualityReporter(agentQueues& queues) : queues_(queues) {}
    ~unavailableQualityReporter() override {
        // stop_ is closed before the join, and the loop checks it at least every 200 ms, so the
        // join does not wait on an open queue.
        stop_.close();
        tasks_.joinAll();
    }
    void start() override {
        // exchange makes start run once: a second call sees true and returns without a second log
        // line or task.
        if (started_.exchange(true))
            return;
        logMessagef(LogError, "Agent: tunnel-quality reporter is %s, tunnel statistics are dropped",
                    kMissing);
        tasks_.start("continuousReportTunnelQuality", [this] {
            auto& records = queues_.tunnelStatisticChannel();
            // Each statistic is taken and discarded. pop_for returns nullopt both on a 200 ms
            // time-out and when the queue is closed and empty, so closed() tells the two apart and
            // ends the task only in the second case.
            while (!stop_.closed()) {
                if (!records.pop_for(std::chrono::milliseconds(200)) && records.closed())
                    return;
            }
        });
    }

  private:
    agentQueues& queues_;
    std::atomic<bool> started_{false};
    Signal stop_;
    taskSet tasks_;
};

class noKestoClient final : public kestoHolder {
  public:
    std::string start() override { return std::string("object-storage client is ") + kMissing; }
    bool hasClient() const override { return false; }
    std::string uploadFile(const std::string&, const std::string&) override {
        return std::string("object-storage client is ") + kMissing;
    }
    void recordLoginInfo() override {}
    // There is nothing to flush, so shutdown reports done at once.
    bool shutdown(std::chrono::milliseconds) override { return true; }
};

class noLumoClient final : public lumoHolder {
  public:
    std::string init(const lumoInfo& info) override {
        // The given info is still kept through updateInfo, even without a client, before the
        // failure text is returned.
        updateInfo([&](lumoInfo& kept) { kept = info; });
        return std::string("log-service client is ") + kMissing;
    }
    bool hasClient() const override { return false; }
    void lumoLog(const std::map<std::string, std::string>&, const std::string&) override {
        logMessage(LogInfo, "Lumo: Warning, agent call lumo but it is not ready");
    }
};

}  // namespace

std::unique_ptr<controllerLink> makeUnavailableController(callResults& results) {
    return std::make_unique<unavailableController>(results);
}
std::unique_ptr<loopbackLink> makeUnavailableLoopback() {
    return std::make_unique<unavailableLoopback>();
}
std::unique_ptr<tunnelDataPlane> makeUnavailableDataPlane() {
    return std::make_unique<unavailableDataPlane>();
}
std::unique_ptr<tunnelQualityReporter> makeUnavailableQualityReporter(agentQueues& queues) {
    return std::make_unique<unavailableQualityReporter>(queues);
}
std::shared_ptr<kestoHolder> makeNoKestoClient() {
    return std::make_shared<noKestoClient>();
}
std::shared_ptr<lumoHolder> makeNoLumoClient() {
    return std::make_shared<noLumoClient>();
}

}  // namespace mirel
