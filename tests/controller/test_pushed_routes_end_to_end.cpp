// The routes the tunnel gets are the controller's, whatever DNS servers it
// pushes beside them, and what it pushes forges no line of agent.log: the
// desktop agent as the process builds it (real controller link, real loopback
// link) against the controller simulator over TLS, and the helper's end of the
// loopback link read frame by frame.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mirel/wiring/process_wiring.h"
#include "tests/controller/sign_in_fixture.h"
#include "tests/ipc/ipc_test_support.h"
#include "tests/support/control_characters.h"

namespace mirel::test {
namespace {

using nlohmann::json;

class PushedRoutes : public SignInFixture {
  protected:
    // An agent built by processComponents (the cloud holders scripted), its
    // store directory set, so its loopback link listens as the program's does.
    void makeWiredAgent() {
        processWiringSettings settings;
        settings.controller = timings_;
        settings.loopback = testing::fastSettings();
        settings.agent.apiMaxDelaySeconds = 20.0;
        settings.agent.logoutReplyWait = 1000ms;
        settings.agent.requestReplyWait = 1000ms;
        agentComponents parts = processComponents(settings);
        parts.kesto = kesto_;
        parts.lumo = lumo_;
        agent_ = std::make_unique<mirelAgent>(std::move(parts), settings.agent);
        ASSERT_EQ(code(agent_->SetStoreDir(dir_.path(), true, 0)), 200);
        const json config = simulatorConfig(sim_->port());
        ASSERT_EQ(code(agent_->SetConfigFilePath(dir_.write("config.json", config.dump()),
                                                 "device-0001")),
                  200);
    }

    // Signs in with the controller playing `script` and loads the tunnel
    // configuration; the load's reply, code 200 checked.
    json signInAndLoad(const sim::ConversationScript& script) {
        conversation_.setScript(script);
        makeWiredAgent();
        EXPECT_FALSE(HasFailure());
        EXPECT_EQ(login(), 200);
        const json load = json::parse(agent_->LoadVPN());
        EXPECT_EQ(load["code"], 200) << load.dump();
        return load;
    }

    // The first frame the helper's end gets after presenting `token` at `port`.
    static std::optional<tunnelInfo> tunnelInfoOverTheLink(int port, const std::string& token) {
        testing::rawClient helper(port);
        if (!helper.connected() || !helper.sendFrame(ipcTypeLinkToken, token))
            return std::nullopt;
        const auto frame = helper.readFrame();
        if (!frame || frame->type != ipcTypeTunnelInfo)
            return std::nullopt;
        return tunnelInfo::fromJson(frame->payload);
    }
};

// Public servers beside split routes, private ones the routes leave out, a mix
// with one the routes cover, and an entry holding a NUL: the load's reply and
// the tunnel parameters the helper gets name exactly the pushed routes (and the
// in-band probe's), never a route for a DNS server.
TEST_F(PushedRoutes, TheTunnelGetsThePushedRoutesWhateverDnsServersComeBeside) {
    const struct {
        const char* name;
        std::vector<std::string> pushed;
        std::string dnsAddress;
        std::vector<std::string> routes;
    } cases[] = {
        {"public servers beside split routes",
         {"10.0.0.0/8,172.16.0.0/12", "192.168.0.0/16"},
         "8.8.8.8,8.8.4.4",
         {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"}},
        {"private servers outside the one route",
         {"10.199.60.0/24"},
         "10.8.0.53,10.8.0.54",
         {"10.199.60.0/24"}},
        {"a covered server among uncovered ones",
         {"10.199.60.0/24"},
         "10.199.60.53,10.8.0.53,8.8.8.8,1.1.1.1",
         {"10.199.60.0/24"}},
        {"routes no tunnel carries beside good ones",
         {"10.199.60.0/24,224.0.0.0/4", "127.0.0.0/8,10.199.70.0/24,10.199.80.0/08"},
         "10.8.0.53",
         {"10.199.60.0/24", "10.199.70.0/24"}},
        {"an entry with a NUL",
         {"10.199.60.0/24"},
         std::string("10.199.60.53,10.8.0.53\0junk,8.8.4.4", 36),
         {"10.199.60.0/24"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ConversationScript script;
        script.routes = c.pushed;
        script.dnsAddress = c.dnsAddress;
        const json load = signInAndLoad(script);
        ASSERT_FALSE(HasFailure());
        std::vector<std::string> expected = c.routes;
        expected.push_back("169.254.201.201/32");
        EXPECT_EQ(load["extra"]["routeEntries"], json(expected));

        const auto overTheLink = tunnelInfoOverTheLink(load["extra"]["localPort"].get<int>(),
                                                       load["extra"]["linkToken"]);
        ASSERT_TRUE(overTheLink);
        EXPECT_EQ(overTheLink->RouteEntries, std::optional(expected));
        EXPECT_EQ(overTheLink->TunnelIp, "10.8.0.2/32");
        EXPECT_EQ(code(agent_->Logout()), 200);
        agent_.reset();
    }
}

// DNS entries that are no address, pushed with a forged log line, terminal
// escapes and a NUL in them: agent.log, the file log shipping uploads, names
// each whole on the one line that refuses it, and no line is the controller's.
TEST_F(PushedRoutes, PushedEntriesForgeNoLineOfAgentLog) {
    using namespace std::string_literals;
    const std::string forged =
        "10.9.9.9\nINFO : 2026/01/01 00:00:00 FORGED \x1b]0;owned\x07\x1b[2J\xc2\x9b"
        "1m";
    const std::string withNul = "10.9.0.5\0 and 10.9.0.6"s;
    sim::ConversationScript script;
    script.dnsAddress = forged + "," + withNul + ",10.8.0.53";
    const json load = signInAndLoad(script);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(load["extra"]["dnsAddress"], json({"10.8.0.53"}));
    EXPECT_EQ(code(agent_->Logout()), 200);
    agent_.reset();

    std::ifstream file(dir_.path() + "/agent.log");
    std::stringstream log;
    log << file.rdbuf();
    EXPECT_FALSE(holdsControlCharacter(log.str(), true)) << log.str();
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    const auto lineWith = [&lines](const std::string& text) {
        return std::count_if(lines.begin(), lines.end(), [&text](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    };
    EXPECT_EQ(lineWith("entry \"10.9.9.9?INFO : 2026/01/01 00:00:00 FORGED ?]0;owned??[2J?1m\" "
                       "from the controller is not an IP address, left out"),
              1)
        << log.str();
    EXPECT_EQ(lineWith("entry \"10.9.0.5? and 10.9.0.6\" from the controller is not an IP "
                       "address, left out"),
              1)
        << log.str();
    for (const auto& line : lines) {
        EXPECT_TRUE(line.empty() || line.rfind("DEBUG: ", 0) == 0 ||
                    line.rfind("INFO : ", 0) == 0 || line.rfind("ERROR: ", 0) == 0)
            << line;
        EXPECT_NE(line.rfind("INFO : 2026/01/01 00:00:00 FORGED", 0), 0u) << line;
    }
}

}  // namespace
}  // namespace mirel::test
