// Sign-in and tunnel configuration with real ICMP probes of the access
// servers, everything inside network namespaces made by the test:
//   client namespace (10.199.1.1, ping sockets allowed, controller simulator
//   on its loopback) --veth-- peer namespace (10.199.1.2); 10.199.1.99 is unassigned.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/controller/sign_in_fixture.h"
#include "tests/support/netns.h"

namespace mirel::test {
namespace {

using nlohmann::json;
using sim::ControllerConversation;

class SignInNetns : public SignInFixture {
  protected:
    void SetUp() override {
        MIREL_REQUIRE_ROOT();
        client_ = std::make_unique<NetNamespace>();
        peer_ = std::make_unique<NetNamespace>();
        connectVeth(*client_, "10.199.1.1/24", *peer_, "10.199.1.2/24");
        client_->enablePingSockets();
        client_->runInside([&] { startSims(); });
    }
    void TearDown() override {
        stopAll();
        client_.reset();
        peer_.reset();
    }

    std::unique_ptr<NetNamespace> client_;
    std::unique_ptr<NetNamespace> peer_;
};

TEST_F(SignInNetns, AccessServersAreProbedForRealAndReported) {
    auto script = conversation_.script();
    script.accessServers = {"10.199.1.99", "not-an-address", "127.0.0.1", "10.199.1.2"};
    conversation_.setScript(script);
    client_->runInside([&] {
        makeAgent();
        ASSERT_EQ(login(), 200);
        const json load = json::parse(agent_->LoadVPN());
        ASSERT_EQ(load["code"], 200) << load.dump();
        EXPECT_EQ(load["extra"]["serverIp"], "127.0.0.1");
    });
    const auto connect = sim_->waitForMessage(
        [](const sim::SimMessage& m) {
            return ControllerConversation::actionOf(m) == "ConnectVPNServerRequest";
        },
        1s);
    ASSERT_TRUE(connect);
    const json probes = json::parse(connect->body)["probeResult"];
    ASSERT_EQ(probes.size(), 3u) << probes.dump();  // the malformed entry is never probed
    EXPECT_EQ(probes["127.0.0.1"]["loss"], "0%");
    EXPECT_EQ(probes["10.199.1.2"]["loss"], "0%");
    EXPECT_EQ(probes["10.199.1.99"]["loss"], "100%");
    EXPECT_EQ(probes["10.199.1.99"]["rtt"], 0);
    EXPECT_GE(probes["10.199.1.2"]["rtt"].get<double>(), 0);
}

}  // namespace
}  // namespace mirel::test
