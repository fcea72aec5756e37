/*
 * FakeAgent builds a mirelAgent whose component factories create these fakes and keep raw pointers
 * to them. A test then drives the agent and reads back the recorded calls through those pointers
 * while the agent owns the fakes. The controller fake gets its views of the agent at construction
 * and answers scripted events by calling back into them on the calling thread. Its sends can be
 * failed, held on a Gate or answered at once. The recording fakes lock their lists, so a test
 * thread can read them while agent threads write. codeOf reads the code out of an apiResponse
 * text.
 */
#pragma once

// Fakes of the agent's components, shared by the agent tests. Each records what
// the agent asked of it; the controller fake plays a scripted inner machine.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "mirel/agent/agent.h"
#include "mirel/model/agent_queues.h"
#include "mirel/model/api_response.h"
#include "mirel/model/call_results.h"
#include "mirel/model/outer_event_sink.h"
#include "mirel/model/record_store.h"
#include "tests/support/eventually.h"

namespace mirel::testing {

// A gate that blocks callers of wait() until open() is called.
class Gate {
  public:
    // The flag is set under the lock before notifying, so no waiter misses it. Once open, the gate
    // stays open and later wait() calls return at once.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        // The predicate also covers spurious wakeups.
        cv_.wait(lock, [&] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// The parts of the agent a controller link may use, as the real one gets them.
struct controllerViews {
    recordStore& records;
    outerEventSink& outerEvents;
    callResults& results;
    agentQueues& queues;
    std::function<void()> publishTunnelInfo;  // hands a load's parameters to the helper
};

class FakeController final : public controllerLink {
  public:
    // The views hold references into the agent that built the fake.
    explicit FakeController(controllerViews agent) : agent_(agent) {}

    // Scripts, set before use. Empty: the event is answered by nobody.
    std::function<void(controllerViews&)> onConnect;
    std::function<void(controllerViews&)> onDnsConfig;
    std::optional<std::int64_t> passwordReply;  // delivered while the request is sent
    std::string sendError;                      // non-empty: every send fails
    Gate* logoutGate = nullptr;                 // blocks sendLogout until opened
    bool logoutReply = false;                   // answers the logout request at once
    std::function<void()> throwOnLogout;

    // Every event name is recorded before the matching script runs. Events without a script, and
    // unknown events, are still answered "ok". The Failed event needs its code as std::int64_t in
    // args[0], otherwise any_cast throws std::bad_any_cast.
    std::string triggerInner(const std::string& event, const fsmArgs& args) override {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
        }
        if (event == "InnerEvent(TryConnect)") {
            if (onConnect)
                onConnect(agent_);
        } else if (event == "InnerEvent(TryDnsConfig)") {
            if (onDnsConfig)
                onDnsConfig(agent_);
        } else if (event == "InnerEvent(Failed)") {
            failurePath(std::any_cast<std::int64_t>(args.at(0)));
        }
        return "ok";
    }
    std::string innerState() const override { return "InnerState(UnInit)"; }
    // The order matters. A throwing script skips the gate and the reply. The gate then holds the
    // caller until the test opens it. The reply is signalled before the send result is returned.
    std::string sendLogout() override {
        if (throwOnLogout)
            throwOnLogout();
        if (logoutGate)
            logoutGate->wait();
        if (logoutReply)
            agent_.results.signalLogoutReply();
        return sendError;
    }
    // The request is recorded even when the send then fails. A scripted reply is put on the code
    // channel only when the send succeeds.
    std::string sendModifyPassword(const std::string& account, const std::string& oldPassword,
                                   const std::string& newPassword) override {
        {
            std::lock_guard lock(mutex_);
            passwordRequest_ = {account, oldPassword, newPassword};
        }
        if (!sendError.empty())
            return sendError;
        if (passwordReply)
            agent_.results.codeChannel().put(*passwordReply);
        return {};
    }
    std::string sendCheckForUpdate(const std::string&) override { return sendError; }
    void closeConnection() override { ++closed; }

    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    int count(const std::string& event) const {
        int n = 0;
        for (const auto& e : events()) n += e == event;
        return n;
    }
    std::vector<std::string> passwordRequest() const {
        std::lock_guard lock(mutex_);
        return passwordRequest_;
    }

    std::atomic<int> closed{0};

  private:
    // The inner machine's failure path, as the agent relies on it.
    void failurePath(std::int64_t failure) {
        // LogoutSuccess is always reported first. The note has code 5 for failure 5 and code 1
        // otherwise (failure 7 gives code 1). With no running API the note goes only to the
        // notification channel. Otherwise the code is put on the code channel for the waiting
        // call, and the note is pushed as well unless that call is Login or Logout.
        agent_.outerEvents.triggerOuter("OuterEvent(LogoutSuccess)", {});
        const std::string note = generateApiResponseByCode(failure == 5 ? 5 : 1);
        if (agent_.results.compareRunningApi("Empty")) {
            agent_.queues.notificationChannel().try_push(note);
        } else {
            agent_.results.codeChannel().put(failure);
            if (!agent_.results.compareRunningApi("Login") &&
                !agent_.results.compareRunningApi("Logout"))
                agent_.queues.notificationChannel().try_push(note);
        }
        agent_.results.codeChannel().reset();
    }

    controllerViews agent_;
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<std::string> passwordRequest_;
};

class FakeLoopback final : public loopbackLink {
  public:
    // Setting port to 0 makes listen() return false. localPort() stays 0 until listen() has run.
    std::atomic<int> port{27428};  // what listen() opens
    std::atomic<bool> throwOnListen{false};
    std::atomic<int> connectedPort{0};

    bool listen() override {
        // The throw comes before listening_ is set, so localPort() then stays 0.
        if (throwOnListen)
            throw std::runtime_error("disk on fire");
        listening_ = true;
        return port != 0;
    }
    int localPort() const override { return listening_ ? port.load() : 0; }
    void updateTunnelInfo(const tunnelInfo& info) override {
        std::lock_guard lock(mutex_);
        sentTunnel_.push_back(info);
    }
    void connect(int target) override { connectedPort = target; }
    std::vector<tunnelInfo> sentTunnel() const {
        std::lock_guard lock(mutex_);
        return sentTunnel_;
    }

    void sendMessageToMainApp(const std::string& payload, std::uint8_t type) override {
        std::lock_guard lock(mutex_);
        frames_.emplace_back(type, payload);
    }
    std::string issueLinkToken() override { return "link-token-1"; }
    void setLinkToken(const std::string& token) override {
        std::lock_guard lock(mutex_);
        token_ = token;
    }
    std::vector<std::pair<std::uint8_t, std::string>> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::string token() const {
        std::lock_guard lock(mutex_);
        return token_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::uint8_t, std::string>> frames_;
    std::string token_;
    std::vector<tunnelInfo> sentTunnel_;
    std::atomic<bool> listening_{false};
};

class FakeDataPlane final : public tunnelDataPlane {
  public:
    // Any value other than 200 makes turnOn return that code without counting a device.
    std::atomic<std::int64_t> startCode{200};

    // The descriptor is recorded even on failure. devices_ counts successful turnOn calls since
    // the last turnOff, and maxDevices_ keeps its peak, so a test can see a second device turned
    // on without a turnOff in between.
    std::int64_t turnOn(int fd) override {
        std::lock_guard lock(mutex_);
        lastFd_ = fd;
        if (startCode != 200)
            return startCode;
        ++devices_;
        maxDevices_ = std::max(maxDevices_, devices_);
        return 200;
    }
    void turnOff() override {
        std::lock_guard lock(mutex_);
        devices_ = 0;
    }
    bool running() const override {
        std::lock_guard lock(mutex_);
        return devices_ > 0;
    }
    void updateTunnelKey(const tunnelInfo& info) override {
        std::lock_guard lock(mutex_);
        // Only the key index of each update is kept.
        keyed_.push_back(info.TunnelKeyIndex);
    }
    std::vector<int> keyed() const {
        std::lock_guard lock(mutex_);
        return keyed_;
    }
    int maxDevices() const {
        std::lock_guard lock(mutex_);
        return maxDevices_;
    }
    int lastFd() const {
        std::lock_guard lock(mutex_);
        return lastFd_;
    }

  private:
    mutable std::mutex mutex_;
    int devices_ = 0;
    int maxDevices_ = 0;
    int lastFd_ = -1;
    std::vector<int> keyed_;
};

// An agent built from the fakes; the fakes stay reachable through the pointers.
struct FakeAgent {
    explicit FakeAgent(agentSettings settings = fastSettings()) {
        agentComponents parts;
        parts.controller = [this](mirelAgent& a) {
            // The agent itself serves as the outer event sink, and its channels serve as both call
            // results and queues. publishTunnelInfo calls the agent's updateTunnelInfo.
            auto fake = std::make_unique<FakeController>(controllerViews{
                a.records(), a, a.channels(), a.channels(), [&a] { a.updateTunnelInfo(); }});
            // Each pointer is set only when the agent calls that factory and stays null otherwise.
            controller = fake.get();
            return fake;
        };
        parts.loopback = [this](mirelAgent&) {
            auto fake = std::make_unique<FakeLoopback>();
            loopback = fake.get();
            return fake;
        };
        parts.dataPlane = [this](mirelAgent&) {
            auto fake = std::make_unique<FakeDataPlane>();
            dataPlane = fake.get();
            return fake;
        };
        agent = std::make_unique<mirelAgent>(std::move(parts), settings);
    }

    static agentSettings fastSettings() {
        agentSettings s;
        // Short waits keep tests that expect a missing reply fast: 50 ms for the logout reply, 200
        // ms for a request reply.
        s.logoutReplyWait = std::chrono::milliseconds(50);
        s.requestReplyWait = std::chrono::milliseconds(200);
        return s;
    }

    FakeController* controller = nullptr;
    FakeLoopback* loopback = nullptr;
    FakeDataPlane* dataPlane = nullptr;
    std::unique_ptr<mirelAgent> agent;
};

// The code of an apiResponse text.
inline std::int64_t codeOf(const std::string& json) {
    // With exceptions off, invalid text gives a discarded value instead of throwing. That value, a
    // non-object or a missing "code" all give -1. A non-numeric "code" still throws in get().
    const auto parsed = nlohmann::json::parse(json, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("code"))
        return -1;
    return parsed["code"].get<std::int64_t>();
}

}  // namespace mirel::testing
