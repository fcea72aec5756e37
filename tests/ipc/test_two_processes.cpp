// The link across two real processes: the test plays one end, ipc_driver the other.
#include <gtest/gtest.h>
#include <cstdlib>

#include "ipc_test_support.h"
#include "mirel/ipc/link_token.h"

namespace mirel {
namespace {

using namespace mirel::testing;

// The test is the main end: it listens on loopback with a fresh token and tunnel info, then starts
// ipc_driver as the helper with that port and token, a 600 ms watchdog and status 20 to report.
// The helper must print the tunnel info, its status must reach the sink as one notification, and
// it must exit with status 1 once the main end is gone.
TEST(TwoProcesses, HelperProcessEndsWithStatusOneWhenHeartbeatsStop) {
    loopbackSettings settings = fastSettings();
    recordingMainSink sink;
    auto main_side = std::make_unique<mainAppLink>(settings, sink);
    const std::string token = newLinkToken();
    main_side->setLinkToken(token);
    main_side->updateTunnelInfo(sampleTunnelInfo("198.51.100.44"));
    ASSERT_TRUE(main_side->mainAppListen());

    // The watchdog ends the helper from one of its threads, on purpose: under
    // ThreadSanitizer that must not count as a leaked thread.
    const char* tsan = std::getenv("TSAN_OPTIONS");
    ::setenv("TSAN_OPTIONS", (std::string(tsan ? tsan : "") + ":report_thread_leaks=0").c_str(), 1);
    childProcess helper({IPC_DRIVER_PATH, "helper", "--port",
                         std::to_string(main_side->localPort()), "--token", token, "--watchdog-ms",
                         "600", "--send-status", "20"});
    ASSERT_TRUE(helper.started());
    EXPECT_EQ(helper.lineStartingWith("tunnel-info "), "198.51.100.44 1");
    ASSERT_TRUE(eventually([&] { return sink.notifications().size() == 1; }));
    EXPECT_NE(sink.notifications()[0].find("\"vpnProcessStatus\": 20"), std::string::npos);

    // Heartbeats every 100 ms keep it running past several watchdog periods.
    EXPECT_FALSE(helper.waitExit(1500ms));

    // Destroying the main link stops its heartbeats, so the helper's watchdog is what ends the
    // child process; the 20 s wait is only an upper bound.
    main_side.reset();
    const auto status = helper.waitExit(20000ms);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
}

// Here the roles are swapped. The driver listens as the main end on a port it prints ("--ports
// 0"), and the in-process helper connects with the same token and receives the server IP. The
// driver echoes the event and the failed-server address it receives as lines on its stdout, and
// the helper's exit callback must never fire.
TEST(TwoProcesses, DriverAsMainAppFeedsAnInProcessHelper) {
    const std::string token = newLinkToken();
    childProcess main_side({IPC_DRIVER_PATH, "main", "--ports", "0", "--token", token,
                            "--heartbeat-ms", "100", "--server-ip", "198.51.100.55"});
    ASSERT_TRUE(main_side.started());
    const auto port = main_side.lineStartingWith("port ");
    ASSERT_TRUE(port);

    recordingExtensionSink sink;
    std::atomic<int> exits{0};
    extensionAppLink helper(fastSettings(), sink, [&](int) { ++exits; });
    helper.setLinkToken(token);
    helper.extensionAppConnect(std::stoi(*port));
    ASSERT_TRUE(eventually([&] { return sink.infos().size() == 1; }));
    EXPECT_EQ(sink.infos()[0].ServerIp, "198.51.100.55");

    helper.sendMessageToMainApp("OuterEvent(StartVPNSuccess)", ipcTypeOuterEvent);
    helper.sendMessageToMainApp("203.0.113.5", ipcTypeFailedServer);
    EXPECT_EQ(main_side.lineStartingWith("event "), "OuterEvent(StartVPNSuccess)");
    EXPECT_EQ(main_side.lineStartingWith("excluded "), "203.0.113.5");
    EXPECT_EQ(exits, 0);

    // Closing the driver's stdin is expected to end it with exit status 0.
    main_side.closeStdin();
    EXPECT_EQ(main_side.waitExit(10000ms), 0);
}

}  // namespace
}  // namespace mirel
