#pragma once

// An agent with the real controller link, signed in against the controller
// simulator over real TLS: the fixture of the sign-in and configuration tests.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mirel/agent/agent.h"
#include "mirel/controller/agent_controller_link.h"
#include "mirel/shipping/log_upload_tick.h"
#include "mirel/wiring/process_wiring.h"
#include "tests/agent/test_helpers.h"
#include "tests/controller/controller_test_support.h"
#include "tools/controller_sim/conversation.h"

namespace mirel::test {

// Cloud holders whose client start and log-store probe succeed or fail on demand.
class ScriptedKesto final : public kestoHolder {
  public:
    // Waits from holdStarts() to releaseStarts(): its caller, the sign-in,
    // then stands just before it completes.
    std::string start() override {
        ++starts;
        {
            std::unique_lock lock(holdMutex_);
            if (held_) {
                const int release = releases_;
                ++startsHeld;
                released_.wait(lock, [&] { return releases_ != release; });
                --startsHeld;
            }
        }
        return failStart ? "object storage refused the credentials" : "";
    }
    void holdStarts() {
        std::lock_guard lock(holdMutex_);
        held_ = true;
    }
    void releaseStarts() {
        {
            std::lock_guard lock(holdMutex_);
            held_ = false;
            ++releases_;
        }
        released_.notify_all();
    }
    bool hasClient() const override { return withClient; }
    // Waits until `uploadRelease` is ready (when set), then fails.
    std::string uploadFile(const std::string&, const std::string&) override {
        ++uploadsStarted;
        if (uploadRelease.valid())
            uploadRelease.wait();
        return "no client";
    }
    void recordLoginInfo() override { ++loginRecords; }

    std::atomic<bool> failStart{false};
    std::atomic<bool> withClient{false};
    std::shared_future<void> uploadRelease;  // set before the agent is made
    std::atomic<int> uploadsStarted{0};
    std::atomic<int> starts{0};
    std::atomic<int> loginRecords{0};
    std::atomic<int> startsHeld{0};  // start() calls waiting now

  private:
    std::mutex holdMutex_;
    std::condition_variable released_;
    bool held_ = false;
    int releases_ = 0;
};

class ScriptedLumo final : public lumoHolder {
  public:
    std::string init(const lumoInfo&) override { return failProbe ? "log store unreachable" : ""; }
    bool hasClient() const override { return true; }
    void lumoLog(const std::map<std::string, std::string>&, const std::string&) override {}

    std::atomic<bool> failProbe{false};
};

// Timings shrunk for tests; the production defaults stay untouched.
inline controllerSettings shortConnectionTimings() {
    controllerSettings s;
    s.dialTimeout = 2000ms;
    s.readWakeup = 50ms;
    s.writeDeadline = 1000ms;
    return s;
}

// The configuration file of an agent that signs in to the controller simulator
// on `port` of 127.0.0.1 and probes quickly.
inline nlohmann::json simulatorConfig(int port) {
    return {{"Ip", "127.0.0.1"},
            {"Port", std::to_string(port)},
            {"DevType", "linux"},
            {"Os", "linux"},
            {"Version", "2.2.3"},
            {"PingCount", 2},
            {"PingInterval", 0.02},
            {"PingWaitTime", 0.2},
            {"PingGoroutine", 4},
            {"ControllerCaPem", testPki().caPem},
            {"ControllerServerName", kServerName}};
}

class SignInFixture : public ::testing::Test {
  protected:
    void SetUp() override { startSims(); }
    void TearDown() override { stopAll(); }

    // Starts the main simulator (and a second one for redirects).
    void startSims() {
        sim::ControllerSim::Options options;
        options.certPem = testPki().serverCertPem;
        options.keyPem = testPki().serverKeyPem;
        sim_ = std::make_unique<sim::ControllerSim>(options);
        ASSERT_EQ(sim_->start(), "");
        conversation_.attach(*sim_);
        second_ = std::make_unique<sim::ControllerSim>(options);
        ASSERT_EQ(second_->start(), "");
        secondConversation_.attach(*second_);
    }

    void stopAll() {
        conversation_.stop();
        secondConversation_.stop();
        agent_.reset();
        if (sim_)
            sim_->stop();
        if (second_)
            second_->stop();
    }

    // Builds the agent and brings its outer machine to Init with a configuration
    // file that points at `port` (the main simulator by default).
    void makeAgent(int port = -1, agentSettings settings = {}) {
        if (port < 0)
            port = sim_->port();
        if (settings.apiMaxDelaySeconds == 300.0)
            settings.apiMaxDelaySeconds = 20.0;
        settings.logoutReplyWait = 1000ms;
        settings.requestReplyWait = 1000ms;
        agentComponents parts;
        parts.kesto = kesto_;
        parts.lumo = lumo_;
        controllerLinkSettings link;
        link.connection = timings_;
        link.requestId = requestId_;
        link.uploadLogFiles = uploadLogFiles;  // as the wiring hands it
        parts.controller = [this, link](mirelAgent& agent) mutable {
            link.publishTunnelInfo = [this, &agent] {
                std::lock_guard lock(publishedMutex_);
                published_.push_back(agent.records().tunInfo());
            };
            auto made = makeControllerLink(controllerLinkAgentOf(agent), link);
            link_ = made.get();
            return made;
        };
        agent_ = std::make_unique<mirelAgent>(std::move(parts), settings);
        agent_->triggerOuter("OuterEvent(MainStoreUpdate)");
        const nlohmann::json config = simulatorConfig(port);
        const std::string path = dir_.write("config.json", config.dump());
        ASSERT_EQ(code(agent_->SetConfigFilePath(path, "device-0001")), 200);
    }

    static std::int64_t code(const std::string& response) {
        return nlohmann::json::parse(response)["code"].get<std::int64_t>();
    }

    // The inner machine's state.
    std::string innerState() const { return link_->innerState(); }

    std::int64_t login() { return code(agent_->Login("alice", "secret-pw", "gw-1")); }

    // Actions of the client requests (commands 3 and 7) `sim` received, in order.
    static std::vector<std::string> requestActions(const sim::ControllerSim& sim) {
        std::vector<std::string> actions;
        for (const auto& m : sim.messages())
            if (m.command == 3 || m.command == 7)
                actions.push_back(sim::ControllerConversation::actionOf(m));
        return actions;
    }
    // Replies (command 6) the simulator received, as (action, sequence).
    static std::vector<std::pair<std::string, std::uint32_t>> replies(
        const sim::ControllerSim& sim) {
        std::vector<std::pair<std::string, std::uint32_t>> out;
        for (const auto& m : sim.messages())
            if (m.command == 6)
                out.emplace_back(sim::ControllerConversation::actionOf(m), m.sequence);
        return out;
    }

    // The next notification's code, or nullopt when none arrives within `wait`.
    std::optional<std::int64_t> nextNotification(std::chrono::milliseconds wait = 5000ms) {
        auto text = agent_->channels().notificationChannel().pop_for(wait);
        if (!text)
            return std::nullopt;
        return code(*text);
    }

    std::size_t publishedCount() {
        std::lock_guard lock(publishedMutex_);
        return published_.size();
    }

    testing::TempDir dir_;
    sim::ControllerConversation conversation_;
    sim::ControllerConversation secondConversation_;
    std::unique_ptr<sim::ControllerSim> sim_;
    std::unique_ptr<sim::ControllerSim> second_;
    std::shared_ptr<ScriptedKesto> kesto_ = std::make_shared<ScriptedKesto>();
    std::shared_ptr<ScriptedLumo> lumo_ = std::make_shared<ScriptedLumo>();
    std::function<std::string()> requestId_;
    controllerSettings timings_ = shortConnectionTimings();
    std::mutex publishedMutex_;
    std::vector<tunnelInfo> published_;
    controllerLink* link_ = nullptr;  // owned by agent_
    std::unique_ptr<mirelAgent> agent_;
};

}  // namespace mirel::test
