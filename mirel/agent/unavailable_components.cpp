#include "mirel/agent/unavailable_components.h"

#include "mirel/agent/agent.h"
#include "mirel/agent/api_response.h"
#include "mirel/base/logger.h"

namespace mirel {
namespace {

constexpr const char* kMissing = "not available in this build";

class unavailableController final : public controllerLink {
public:
    explicit unavailableController(mirelAgent& agent) : agent_(agent) {}

    std::string triggerInner(const std::string& event, const fsmArgs& args) override {
        if (event == "InnerEvent(TryConnect)" || event == "InnerEvent(TryDnsConfig)") {
            logMessagef(LogError, "Agent: cannot connect to server -- controller connection is %s",
                        kMissing);
            deliver(code::CannotConnect);
        } else if (event == "InnerEvent(Failed)") {
            const auto* code = args.empty() ? nullptr : std::any_cast<std::int64_t>(&args[0]);
            deliver(code ? *code : code::UnknownBug);
        } else {
            logMessagef(LogError, "FSM: Ignore %s in state InnerState(UnInit)", event.c_str());
            return "Ignore";
        }
        return generateApiResponseByCode(code::Success);
    }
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
        if (agent_.codeChannel().put(code)) agent_.codeChannel().reset();
    }
    mirelAgent& agent_;
};

class unavailableStore final : public storeDirectory {
public:
    std::string setMainStoreDir(const std::string&) override { return refuse(); }
    std::string setExtensionStoreDir(const std::string&, std::int64_t) override { return refuse(); }

private:
    static std::string refuse() {
        logMessagef(LogError, "API: Can not set store dir dut to -- store directory service is %s",
                    kMissing);
        return generateApiResponseByCode(code::UnknownBug);
    }
};

class unavailableLoopback final : public loopbackLink {
public:
    void sendMessageToMainApp(const std::string&, std::uint8_t type) override {
        logMessagef(LogError, "Extension app: loopback link is %s, frame of type %d dropped",
                    kMissing, static_cast<int>(type));
    }
    std::string issueLinkToken() override { return {}; }
    void setLinkToken(const std::string&) override {
        logMessagef(LogError, "Extension app: loopback link is %s, link token ignored", kMissing);
    }
};

class unavailableDataPlane final : public tunnelDataPlane {
public:
    std::int64_t turnOn(int) override {
        logMessagef(LogError, "Tunnel: data plane is %s", kMissing);
        return code::UnknownBug;
    }
    void turnOff() override {}
    bool running() const override { return false; }
};

}  // namespace

std::unique_ptr<controllerLink> makeUnavailableController(mirelAgent& agent) {
    return std::make_unique<unavailableController>(agent);
}
std::unique_ptr<storeDirectory> makeUnavailableStore(mirelAgent&) {
    return std::make_unique<unavailableStore>();
}
std::unique_ptr<loopbackLink> makeUnavailableLoopback(mirelAgent&) {
    return std::make_unique<unavailableLoopback>();
}
std::unique_ptr<tunnelDataPlane> makeUnavailableDataPlane(mirelAgent&) {
    return std::make_unique<unavailableDataPlane>();
}

}  // namespace mirel
