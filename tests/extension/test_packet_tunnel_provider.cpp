// The provider against a fake core and fake tunnel settings: the order of its
// calls, the statuses it reports and what it leaves behind on every path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "extension/packet_tunnel_provider.h"
#include "mirel/model/api_response.h"
#include "platform/fake/fake_tunnel_network_settings.h"
#include "tests/support/control_characters.h"

namespace mirel::extension {
namespace {

using platform::FakeTunnelNetworkSettings;
using platform::TunnelStatusLine;
using Kind = TunnelStatusLine::Kind;

const char* kOptions = R"({"code": 200, "message": "Success", "extra": {
    "serverIp": "10.199.5.2", "tunnelIp": "10.1.2.3/24", "routeEntries": ["10.0.0.0/8", "172.16.0.0/12"],
    "localPort": "42819", "linkToken": "secret-token"}})";

// Records every call in order, with what the settings looked like at that moment.
class FakeCore final : public tunnelCore {
  public:
    explicit FakeCore(std::shared_ptr<FakeTunnelNetworkSettings::State> state)
        : state_(std::move(state)) {}
    void setLinkToken(const std::string& token) override { calls.push_back("token " + token); }
    std::string setStoreDir(std::shared_ptr<const OpenFolder> folder, std::int64_t port) override {
        calls.push_back("store " + (folder ? folder->path() : std::string("(none)")) + " " +
                        std::to_string(port));
        return generateApiResponseByCode(code::Success);  // indented, as the core's
    }
    std::string startVPN(std::int32_t fd) override {
        if (onStart)
            onStart();
        calls.push_back("start");
        fdWasOpen = ::fcntl(fd, F_GETFD) >= 0;
        ::close(fd);
        return startReply;
    }
    void cancelStart() override { calls.push_back("cancel"); }
    void notifyVPNProcessStatus(std::int32_t status) override {
        // The device must still exist while the status frame is on its way.
        calls.push_back("status " + std::to_string(status) +
                        (state_->teardowns ? " (device gone)" : ""));
    }
    std::string stopVPN() override {
        calls.push_back("stop");
        return R"({"code": 200})";
    }

    std::vector<std::string> calls;
    std::function<void()> onStart;  // runs inside startVPN
    std::string startReply = R"({"code": 200, "message": "Success"})";
    bool fdWasOpen = false;

  private:
    std::shared_ptr<FakeTunnelNetworkSettings::State> state_;
};

class RecordingOutput final : public providerOutput {
  public:
    void statusLine(const TunnelStatusLine& line) override { lines.push_back(line.format()); }
    void systemLog(std::string_view text, bool) override { log.emplace_back(text); }
    bool logged(const std::string& text) const {
        for (const auto& line : log)
            if (line == text)
                return true;
        return false;
    }
    std::vector<std::string> lines, log;
};

class ProviderTest : public ::testing::Test {
  protected:
    PacketTunnelProvider::Settings settings(bool descriptor = true) {
        PacketTunnelProvider::Settings s;
        // A folder as the program passes it; nothing is opened in it here.
        s.logFolder =
            std::make_shared<const OpenFolder>("/var/log/velmora-tunnel-test", UniqueFd());
        s.makeNetworkSettings = [this,
                                 descriptor]() -> std::unique_ptr<platform::TunnelNetworkSettings> {
            ++made_;
            if (descriptor)
                return std::make_unique<FakeTunnelNetworkSettings>(state_);
            return std::make_unique<NoDescriptor>(state_);
        };
        return s;
    }

    // Settings whose device cannot hand out a descriptor.
    class NoDescriptor final : public platform::TunnelNetworkSettings {
      public:
        explicit NoDescriptor(std::shared_ptr<FakeTunnelNetworkSettings::State> s)
            : inner_(std::move(s)) {}
        std::string setTunnelRemoteAddress(std::string_view v) override {
            return inner_.setTunnelRemoteAddress(v);
        }
        std::string setMtu(int m) override { return inner_.setMtu(m); }
        std::string setIpv4Address(std::string_view a, int l) override {
            return inner_.setIpv4Address(a, l);
        }
        std::string addIncludedRoute(std::string_view d, int l) override {
            return inner_.addIncludedRoute(d, l);
        }
        std::string establish() override { return inner_.establish(); }
        UniqueFd tunnelFd() override { return UniqueFd(); }
        std::string interfaceName() const override { return inner_.interfaceName(); }
        void teardown() override { inner_.teardown(); }

      private:
        FakeTunnelNetworkSettings inner_;
    };

    std::shared_ptr<FakeTunnelNetworkSettings::State> state_ =
        std::make_shared<FakeTunnelNetworkSettings::State>();
    FakeCore core_{state_};
    RecordingOutput output_;
    int made_ = 0;
};

TEST_F(ProviderTest, StartAppliesTheSettingsAndReportsTwenty) {
    PacketTunnelProvider provider(core_, output_, settings());
    ASSERT_EQ(provider.startTunnel(kOptions), PacketTunnelProvider::StartResult::Up);

    EXPECT_EQ(core_.calls, (std::vector<std::string>{"token secret-token",
                                                     "store /var/log/velmora-tunnel-test 42819",
                                                     "start", "status 20"}));
    EXPECT_TRUE(core_.fdWasOpen);
    const auto& values = state_->values;
    EXPECT_EQ(values.remote_address, platform::parseIpv4Address("10.199.5.2"));
    EXPECT_EQ(values.mtu, 1340);
    ASSERT_TRUE(values.address);
    EXPECT_EQ(values.address->text(), "10.1.2.3/24");
    ASSERT_EQ(values.included_routes.size(), 2u);
    EXPECT_EQ(values.included_routes[0].text(), "10.0.0.0/8");
    EXPECT_EQ(values.included_routes[1].text(), "172.16.0.0/12");
    EXPECT_EQ(output_.lines,
              (std::vector<std::string>{"connecting", "status 20", "connected faketun0"}));
    EXPECT_GE(provider.deviceWatchFd(), 0);
    // The link token never reaches a log line.
    for (const auto& line : output_.log)
        EXPECT_EQ(line.find("secret-token"), std::string::npos) << line;
    EXPECT_TRUE(output_.logged("Congratulation, mirel-vpn begin to start"));
}

// The core's replies are indented JSON; the system log shows each line of a
// text apart, so the store directory's reply is logged on one line as the others.
TEST_F(ProviderTest, TheStoreDirectoryReplyIsLoggedOnOneLine) {
    ASSERT_NE(generateApiResponseByCode(code::Success).find('\n'), std::string::npos);
    PacketTunnelProvider provider(core_, output_, settings());
    // The options as the helper reads them: with the line break that ends them.
    ASSERT_EQ(provider.startTunnel(std::string(kOptions) + "\n"),
              PacketTunnelProvider::StartResult::Up);
    EXPECT_TRUE(output_.logged(R"({"code": 200, "message": "Success"})"));
    for (const auto& line : output_.log) {
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        EXPECT_EQ(line.find('?'), std::string::npos) << line;  // a line break shown
    }
}

// The log names the folder that keeps the log files only where there is one:
// a helper without log files says so once, and never that it uses a folder.
TEST_F(ProviderTest, TheLogFolderIsNamedOnlyWhereItIsUsed) {
    struct {
        const char* what;
        bool withFolder;
        const char* store;
    } cases[] = {
        {"with a folder", true, "store /var/log/velmora-tunnel-test 42819"},
        {"without log files", false, "store (none) 42819"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto state = std::make_shared<FakeTunnelNetworkSettings::State>();
        FakeCore core(state);
        RecordingOutput output;
        auto s = settings();
        s.makeNetworkSettings = [state] {
            return std::make_unique<FakeTunnelNetworkSettings>(state);
        };
        if (!c.withFolder)
            s.logFolder.reset();
        PacketTunnelProvider provider(core, output, std::move(s));
        ASSERT_EQ(provider.startTunnel(kOptions), PacketTunnelProvider::StartResult::Up);
        EXPECT_EQ(core.calls.at(1), c.store);
        EXPECT_EQ(output.logged("Hey, I am using /var/log/velmora-tunnel-test to save log"),
                  c.withFolder);
        if (!c.withFolder)
            for (const auto& line : output.log)
                EXPECT_EQ(line.find("to save log"), std::string::npos) << line;
        provider.stopTunnel(0);
    }
}

// A stop signal while the start runs: the core is told to give up, and the
// start fails and removes its device instead of bringing the tunnel up.
TEST_F(ProviderTest, AStopRequestedDuringTheStartFailsIt) {
    for (const char* reply : {R"({"code": 56})", R"({"code": 200})"}) {
        auto state = std::make_shared<FakeTunnelNetworkSettings::State>();
        state_ = state;
        FakeCore core(state);
        core.startReply = reply;
        RecordingOutput output;
        PacketTunnelProvider provider(core, output, settings());
        if (std::string(reply).find("200") != std::string::npos)
            provider.requestStop();  // before the descriptor is handed over: no start at all
        else
            core.onStart = [&] { provider.requestStop(); };  // while StartVPN runs
        EXPECT_EQ(provider.startTunnel(kOptions), PacketTunnelProvider::StartResult::Failed)
            << reply;
        EXPECT_EQ(std::count(core.calls.begin(), core.calls.end(), "cancel"), 1) << reply;
        EXPECT_EQ(state->teardowns, 1) << reply;
        ASSERT_FALSE(output.lines.empty());
        EXPECT_EQ(output.lines.back(), "failed stopped by a signal during the start") << reply;
        for (const auto& line : output.lines) EXPECT_NE(line, "status 20") << reply;
    }
}

// A stop from any side during the start: the stop line of the desktop
// program's Stop (with its reason), the end of the input, a signal; asked for
// before the descriptor is handed over, while StartVPN runs (which then
// answers 56), or just as StartVPN brought the tunnel up. The start reports
// what it answered, then the stop reason as every stop does, and fails; no
// tunnel is ever reported up and the core's device goes again.
TEST_F(ProviderTest, AStopFromAnySideEndsTheStartAndNoTunnelComesUp) {
    using Cause = PacketTunnelProvider::StopCause;
    const struct {
        Cause cause;
        int reason;
        const char* failed;
    } stops[] = {
        {Cause::Request, 1, "failed stopped by a stop request during the start"},
        {Cause::Request, 3, "failed stopped by a stop request during the start"},
        {Cause::InputClosed, 0,
         "failed stopped during the start: standard input closed, the desktop program has gone"},
        {Cause::Signal, 0, "failed stopped by a signal during the start"},
    };
    enum class When { BeforeTheDescriptor, WhileStarting, AsTheTunnelCameUp };
    for (const auto& stop : stops) {
        for (When when :
             {When::BeforeTheDescriptor, When::WhileStarting, When::AsTheTunnelCameUp}) {
            SCOPED_TRACE(std::string(stop.failed) + " reason " + std::to_string(stop.reason) +
                         " at " + std::to_string(static_cast<int>(when)));
            auto state = std::make_shared<FakeTunnelNetworkSettings::State>();
            state_ = state;
            FakeCore core(state);
            RecordingOutput output;
            PacketTunnelProvider provider(core, output, settings());
            const auto ask = [&] { provider.requestStop(stop.cause, stop.reason); };
            if (when == When::BeforeTheDescriptor)
                ask();
            else
                core.onStart = ask;
            core.startReply = when == When::WhileStarting ? R"({"code": 56})" : R"({"code": 200})";
            EXPECT_EQ(provider.startTunnel(kOptions), PacketTunnelProvider::StartResult::Failed);
            const std::string reason = std::to_string(stop.reason);
            ASSERT_GE(output.lines.size(), 3u);
            EXPECT_EQ(std::vector<std::string>(output.lines.end() - 3, output.lines.end()),
                      (std::vector<std::string>{"status 56", "status " + reason, stop.failed}));
            for (const auto& line : output.lines) {
                EXPECT_NE(line, "status 20");
                EXPECT_EQ(line.rfind("connected", 0), std::string::npos) << line;
            }
            EXPECT_EQ(core.calls.back(), "status " + reason);
            EXPECT_EQ(std::count(core.calls.begin(), core.calls.end(), "stop"),
                      when == When::AsTheTunnelCameUp ? 1 : 0);
            EXPECT_EQ(state->teardowns, 1);
            EXPECT_EQ(provider.deviceWatchFd(), -1);
        }
    }
}

// A status line reaches the desktop program before the core's report of the
// same status, which waits for the loopback link (up to about 3 s on a link
// that writes nothing): a failed start once told the desktop program only
// after that wait.
TEST_F(ProviderTest, TheStatusLineGoesOutBeforeTheLinkReport) {
    // One record of both: the core's calls and the lines, in the order they came.
    class SharedOutput final : public providerOutput {
      public:
        explicit SharedOutput(std::vector<std::string>& record) : record_(record) {}
        void statusLine(const TunnelStatusLine& line) override {
            record_.push_back("line " + line.format());
        }
        void systemLog(std::string_view, bool) override {}

      private:
        std::vector<std::string>& record_;
    };
    for (const char* reply : {R"({"code": 57})", R"({"code": 200})"}) {
        auto state = std::make_shared<FakeTunnelNetworkSettings::State>();
        state_ = state;
        FakeCore core(state);
        core.startReply = reply;
        SharedOutput output(core.calls);
        PacketTunnelProvider provider(core, output, settings());
        provider.startTunnel(kOptions);
        const std::string status = std::string(reply).find("57") != std::string::npos ? "57" : "20";
        const auto line = std::find(core.calls.begin(), core.calls.end(), "line status " + status);
        const auto report = std::find(core.calls.begin(), core.calls.end(), "status " + status);
        ASSERT_NE(report, core.calls.end()) << reply;
        EXPECT_LT(line, report) << reply;
    }
}

TEST_F(ProviderTest, BadOptionsTouchNothingAndReportNoStatus) {
    PacketTunnelProvider provider(core_, output_, settings());
    EXPECT_EQ(provider.startTunnel(R"({"code": 200, "extra": {"tunnelIp": "10.1.2.3/40"}})"),
              PacketTunnelProvider::StartResult::BadOptions);
    EXPECT_TRUE(core_.calls.empty());
    EXPECT_EQ(made_, 0);
    ASSERT_EQ(output_.lines.size(), 1u);
    EXPECT_EQ(output_.lines[0].rfind("failed bad start options: ", 0), 0u) << output_.lines[0];
    EXPECT_TRUE(output_.logged(
        "Hey, it seem that you are using wrong configuration to excute mirel extension"));
}

// The options are the member's text: the lines that quote them (spread over
// lines as they may be, with an escape sequence and a C1 line break in a
// route) hold no control character.
TEST_F(ProviderTest, LogLinesShowNoControlByteOfTheOptions) {
    PacketTunnelProvider provider(core_, output_, settings());
    EXPECT_EQ(provider.startTunnel("{\"code\": 200,\r\n \"extra\": {\"serverIp\": \"10.199.5.2\",\n"
                                   " \"tunnelIp\": \"10.1.2.3/24\", \"localPort\": 42819,\n"
                                   " \"linkToken\": \"secret-token\",\n"
                                   " \"routeEntries\": [\"10.0.0.0/8\\u001b[2J\\u0085x\"]}}"),
              PacketTunnelProvider::StartResult::BadOptions);
    ASSERT_FALSE(output_.log.empty());
    for (const auto& line : output_.log) {
        EXPECT_EQ(line.find("secret-token"), std::string::npos) << line;
        EXPECT_FALSE(test::holdsControlCharacter(line)) << line;
    }
    ASSERT_EQ(output_.lines.size(), 1u);
    EXPECT_NE(output_.lines[0].find("10.0.0.0/8?[2J?x"), std::string::npos) << output_.lines[0];
}

TEST_F(ProviderTest, RefusedSettingsFailWithoutStatus) {
    state_->establish_error = "no route to the access server";
    PacketTunnelProvider provider(core_, output_, settings());
    EXPECT_EQ(provider.startTunnel(kOptions), PacketTunnelProvider::StartResult::Failed);
    EXPECT_EQ(core_.calls, (std::vector<std::string>{"token secret-token",
                                                     "store /var/log/velmora-tunnel-test 42819"}));
    EXPECT_TRUE(output_.logged("Error occur, cannot set tunnel network setting"));
    ASSERT_EQ(output_.lines.size(), 2u);
    EXPECT_EQ(output_.lines[1].rfind("failed cannot set tunnel network setting", 0), 0u);
}

TEST_F(ProviderTest, UnusableDescriptorGivesTwentyOneNeverTwenty) {
    PacketTunnelProvider provider(core_, output_, settings(false));
    EXPECT_EQ(provider.startTunnel(kOptions), PacketTunnelProvider::StartResult::Failed);
    EXPECT_EQ(core_.calls.back(), "status 21");
    for (const auto& call : core_.calls) EXPECT_NE(call, "start");
    EXPECT_EQ(state_->teardowns, 1);
    EXPECT_TRUE(output_.logged("Error occur, I cannot get the network socket"));
}

// Each reply of StartVPN and the status it turns into; on failure the status is
// reported while the device still exists, then the device is removed.
TEST_F(ProviderTest, StartRepliesBecomeStatuses) {
    const std::pair<const char*, int> cases[] = {
        {R"({"code": 57, "message": "x"})", 57},
        {R"({"code": 56})", 56},
        {R"({"code": 52})", 52},
        {R"({"code": 163})", 163},
        {"not json", 21},
        {R"({"message": "no code"})", 21},
        {R"({"code": "200"})", 21},
        {R"({"code": 2.5})", 21},
        {R"([200])", 21},
        {R"({"code": 99999999999})", 21},
    };
    for (const auto& [reply, status] : cases) {
        auto state = std::make_shared<FakeTunnelNetworkSettings::State>();
        state_ = state;
        FakeCore core(state);
        core.startReply = reply;
        RecordingOutput output;
        PacketTunnelProvider provider(core, output, settings());
        EXPECT_EQ(provider.startTunnel(kOptions), PacketTunnelProvider::StartResult::Failed)
            << reply;
        EXPECT_EQ(core.calls.back(), "status " + std::to_string(status)) << reply;
        EXPECT_EQ(state->teardowns, 1) << reply;
        EXPECT_EQ(provider.deviceWatchFd(), -1);
        ASSERT_GE(output.lines.size(), 3u);
        EXPECT_EQ(output.lines[output.lines.size() - 2], "status " + std::to_string(status));
        EXPECT_EQ(output.lines.back().rfind("failed ", 0), 0u) << reply;
        for (const auto& call : core.calls)
            EXPECT_NE(call, "stop") << reply;  // no stop reason after a failed start
    }
}

TEST_F(ProviderTest, StopReportsTheReasonAsItIsThenRemovesEverything) {
    for (int reason : {0, 1, 2, 5, 9, 12, 16}) {
        auto state = std::make_shared<FakeTunnelNetworkSettings::State>();
        state_ = state;
        FakeCore core(state);
        RecordingOutput output;
        PacketTunnelProvider provider(core, output, settings());
        ASSERT_EQ(provider.startTunnel(kOptions), PacketTunnelProvider::StartResult::Up);
        core.calls.clear();
        output.lines.clear();
        output.log.clear();
        provider.stopTunnel(reason);
        const std::string r = std::to_string(reason);
        EXPECT_EQ(core.calls, (std::vector<std::string>{"status " + r, "stop"})) << reason;
        EXPECT_EQ(output.lines, (std::vector<std::string>{"disconnecting " + r, "status " + r,
                                                          "disconnected " + r}));
        EXPECT_EQ(state->teardowns, 1);
        EXPECT_EQ(provider.deviceWatchFd(), -1);
        EXPECT_EQ(output.log.front(), "Mirel TunnelProvider stop");
        EXPECT_EQ(output.log.size(), reason == 9 ? 1u : 2u) << reason;
    }
}

TEST_F(ProviderTest, StopLogLines) {
    PacketTunnelProvider provider(core_, output_, settings());
    provider.stopTunnel(1);  // no tunnel was ever started: still reported and clean
    EXPECT_TRUE(
        output_.logged("MIREL-VPN stop reason is The user stopped the provider extension."));
    EXPECT_EQ(core_.calls, (std::vector<std::string>{"status 1", "stop"}));
    output_.log.clear();
    provider.stopTunnel(0);
    EXPECT_TRUE(output_.logged("MIREL-VPN stop  No specific reason."));
}

}  // namespace
}  // namespace mirel::extension
