// Both ends of the loopback link in one process, and the helper's own rules.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>

#include <atomic>
#include <optional>
#include <thread>

#include "ipc_test_support.h"
#include "mirel/ipc/link_token.h"
#include "tests/support/control_characters.h"
#include "tests/support/log_capture.h"
#include "tests/support/unaccepting_listener.h"

namespace mirel {
namespace {

using namespace mirel::testing;

// The helper's exit hook, recorded instead of ending the test process.
struct exitRecorder {
    std::atomic<int> calls{0};
    std::atomic<int> status{-100};
    extensionAppLink::exitHook hook() {
        return [this](int s) {
            status = s;
            ++calls;
        };
    }
};

// A helper linked to a desktop side played by hand: `listener` and `peer` are
// that side's sockets.
std::unique_ptr<extensionAppLink> linkByHand(const loopbackSettings& settings,
                                             const std::string& token, extensionAppLinkSink& sink,
                                             exitRecorder& exits, UniqueFd& listener,
                                             UniqueFd& peer) {
    std::string error;
    listener = listenLoopback(0, error);
    EXPECT_TRUE(listener) << error;
    auto link = std::make_unique<extensionAppLink>(settings, sink, exits.hook());
    link->setLinkToken(token);
    link->extensionAppConnect(localPortOf(listener.get()));
    EXPECT_EQ(acceptOne(listener.get(), nullptr, peer, error), ioStatus::Ok) << error;
    return link;
}

// The next frame the helper sent to a desktop side played by hand; none once
// it closed the connection or sent nothing for 5 s.
std::optional<ipcFrame> readFrameFrom(int peer, ipcFrameReader& reader) {
    ipcFrame frame;
    while (reader.next(frame) != ipcFrameReader::Result::Frame) {
        char block[1024];
        const auto result = readSome(peer, block, sizeof block, nullptr, Clock::now() + 5000ms);
        if (result.status != ioStatus::Ok)
            return std::nullopt;
        reader.append(block, result.bytes);
    }
    return frame;
}

// A second helper linked to a desktop side that never sends a heartbeat: its
// watchdog firing is the positive sign that a whole watchdog time has passed
// since it connected.
class watchdogWitness {
  public:
    explicit watchdogWitness(const loopbackSettings& settings)
        : link_(linkByHand(settings, "witness-token", sink_, exits_, listener_, peer_)) {}
    bool fired() const { return exits_.calls > 0; }

  private:
    recordingExtensionSink sink_;
    exitRecorder exits_;
    UniqueFd listener_, peer_;
    std::unique_ptr<extensionAppLink> link_;
};

class LinkPairTest : public ::testing::Test {
  protected:
    void SetUp() override {
        token_ = newLinkToken();
        main_ = std::make_unique<mainAppLink>(settings_, main_sink_);
        main_->setLinkToken(token_);
        ASSERT_TRUE(main_->mainAppListen());
        helper_ = std::make_unique<extensionAppLink>(settings_, helper_sink_, exits_.hook());
        helper_->setLinkToken(token_);
    }
    void TearDown() override {
        helper_.reset();
        main_.reset();
    }

    loopbackSettings settings_ = fastSettings();
    recordingMainSink main_sink_;
    recordingExtensionSink helper_sink_;
    exitRecorder exits_;
    std::string token_;
    std::unique_ptr<mainAppLink> main_;
    std::unique_ptr<extensionAppLink> helper_;
};

TEST_F(LinkPairTest, ParametersGoOutAndReportsComeBack) {
    main_->updateTunnelInfo(sampleTunnelInfo());
    // Sent before the connection exists: it waits in the helper's queue.
    helper_->sendMessageToMainApp(encodeProcessStatus(20), ipcTypeVpnProcessStatus);
    helper_->extensionAppConnect(main_->localPort());
    ASSERT_TRUE(eventually([&] { return helper_sink_.infos().size() == 1; }));
    EXPECT_EQ(helper_sink_.infos()[0], sampleTunnelInfo());

    helper_->sendMessageToMainApp("OuterEvent(StartVPNSuccess)", ipcTypeOuterEvent);
    tunnelStatistic record;
    record.OutBandRtt = 40;
    record.TxBytes = 99;
    helper_->sendMessageToMainApp(record.toJson(), ipcTypeTunnelStatistic);
    helper_->sendMessageToMainApp("198.51.100.7", ipcTypeFailedServer);
    helper_->sendMessageToMainApp("198.51.100.7", ipcTypeFailedServer);
    ASSERT_TRUE(eventually(
        [&] { return main_sink_.statistics().size() == 1 && main_sink_.excluded().size() == 1; }));
    EXPECT_EQ(main_sink_.events(), std::vector<std::string>{"OuterEvent(StartVPNSuccess)"});
    EXPECT_EQ(main_sink_.statistics()[0], record);
    EXPECT_EQ(main_sink_.excluded(), std::vector<std::string>{"198.51.100.7"});
    ASSERT_EQ(main_sink_.notifications().size(), 1u);
    EXPECT_NE(main_sink_.notifications()[0].find("\"vpnProcessStatus\": 20"), std::string::npos);

    // Heartbeats keep the helper alive past a watchdog time that starts later.
    watchdogWitness witness(settings_);
    ASSERT_TRUE(eventually([&] { return witness.fired(); }));
    EXPECT_EQ(exits_.calls, 0);
}

TEST_F(LinkPairTest, SendReturnsAfterItsBoundWhenTheLinkIsDown) {
    const auto start = Clock::now();
    helper_->sendMessageToMainApp(encodeProcessStatus(21), ipcTypeVpnProcessStatus);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, 250ms);
    EXPECT_LT(waited, 3000ms);
}

TEST_F(LinkPairTest, SendReturnsOnceWritten) {
    // A bound that outlasts the test: a send that returns has returned because
    // its frame was written, not because the bound passed.
    auto settings = settings_;
    settings.sendWait = 120s;
    helper_ = std::make_unique<extensionAppLink>(settings, helper_sink_, exits_.hook());
    helper_->setLinkToken(token_);
    helper_->extensionAppConnect(main_->localPort());
    ASSERT_TRUE(eventually([&] { return main_->admittedConnections() == 1; }));
    std::atomic<bool> returned{false};
    std::thread sender([&] {
        helper_->sendMessageToMainApp("OuterEvent(StartVPNSuccess)", ipcTypeOuterEvent);
        returned = true;
    });
    EXPECT_TRUE(eventually([&] { return returned.load(); }));
    sender.join();
    ASSERT_TRUE(eventually([&] { return main_sink_.events().size() == 1; }));
    EXPECT_EQ(main_sink_.events(), std::vector<std::string>{"OuterEvent(StartVPNSuccess)"});
}

// Reports on a link that writes nothing never add up their waits. Where no
// connection is left to write them (nothing listens at the desktop side's
// port) a send returns without waiting its bound; where a connection may still
// come, the bound counts from the oldest frame still queued, so the next
// report after one that waited it out waits no more. Each report once waited
// its whole bound, and a failed start reached the desktop program only after
// two of them.
TEST_F(LinkPairTest, ReportsOnALinkThatWritesNothingNeverAddUpWaits) {
    {
        // A bound longer than the test waits: a send that returns did not wait it out.
        auto settings = settings_;
        settings.sendWait = 30s;
        std::string error;
        UniqueFd closed_port = listenLoopback(0, error);
        const int port = localPortOf(closed_port.get());
        closed_port.reset();
        extensionAppLink refused(settings, helper_sink_, exits_.hook());
        refused.setLinkToken(token_);
        refused.extensionAppConnect(port);
        std::atomic<int> returned{0};
        std::thread reporter([&] {
            refused.sendMessageToMainApp(encodeProcessStatus(57), ipcTypeVpnProcessStatus);
            ++returned;
            refused.sendMessageToMainApp(encodeProcessStatus(57), ipcTypeVpnProcessStatus);
            ++returned;
        });
        const bool bothReturned = eventually([&] { return returned.load() == 2; });
        if (!bothReturned)
            refused.stop();  // lets the reporter go
        reporter.join();
        EXPECT_TRUE(bothReturned);
    }
    // No connection yet: the first report waits its bound for one, the next one
    // finds the first still queued past its bound.
    auto settings = settings_;
    settings.sendWait = 3s;
    extensionAppLink waiting(settings, helper_sink_, exits_.hook());
    waiting.sendMessageToMainApp(encodeProcessStatus(57), ipcTypeVpnProcessStatus);
    const auto second = Clock::now();
    waiting.sendMessageToMainApp(encodeProcessStatus(57), ipcTypeVpnProcessStatus);
    EXPECT_LT(Clock::now() - second, settings.sendWait);
    // The frames are kept: a connection that comes later still delivers both.
    waiting.setLinkToken(token_);
    waiting.extensionAppConnect(main_->localPort());
    ASSERT_TRUE(eventually([&] { return main_sink_.notifications().size() == 2; }));
}

// A desktop side whose listener takes no connection (its queue is full, as
// when its program hangs): the helper's connection never completes. A helper
// that stops (a stop during its start) must not wait for it: the report that
// waits for the connection returns once the waits are ended, later reports do
// not wait, and the link's stop ends the connection attempt at once. The
// attempt once held the stop in connect(2), and each report of a stopping
// helper waited its whole bound, holding up its answer to the stop.
TEST_F(LinkPairTest, AConnectionThatNeverCompletesHoldsUpNoStop) {
    std::optional<UnacceptingListener> listener(std::in_place);
    const int port = listener->port();
    ASSERT_GT(port, 0);
    auto settings = settings_;
    settings.sendWait = 60s;  // longer than the test waits
    extensionAppLink link(settings, helper_sink_, exits_.hook());
    link.setLinkToken(token_);
    link.extensionAppConnect(port);
    std::atomic<int> returned{0};
    std::thread reporter([&] {
        link.sendMessageToMainApp(encodeProcessStatus(56), ipcTypeVpnProcessStatus);
        ++returned;
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(returned.load(), 0) << "the report did not wait for the connection";
    link.endSendWaits();
    EXPECT_TRUE(eventually([&] { return returned.load() == 1; }));
    const auto later = Clock::now();
    link.sendMessageToMainApp(encodeProcessStatus(1), ipcTypeVpnProcessStatus);
    EXPECT_LT(Clock::now() - later, 5s);
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        link.stop();
        stopped = true;
    });
    const bool stoppedInTime = eventually([&] { return stopped.load(); });
    listener.reset();  // lets a connection attempt that ignored the stop fail
    stopper.join();
    if (!returned)
        link.stop();
    reporter.join();
    EXPECT_TRUE(stoppedInTime) << "the stop waited for the connection attempt";
}

// The last reports of a stopping helper come right before the link's stop,
// and no longer wait to be written: the stop still writes what is queued on a
// connection that takes it. Repeated, as the stop may come before the writer
// has taken a frame or while it holds one.
TEST_F(LinkPairTest, AStoppingLinkStillWritesItsLastReports) {
    constexpr int kRounds = 20;
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        extensionAppLink link(settings_, helper_sink_, exits_.hook());
        link.setLinkToken(token_);
        link.extensionAppConnect(main_->localPort());
        ASSERT_TRUE(eventually([&] { return main_->admittedConnections() == round; }));
        link.endSendWaits();
        link.sendMessageToMainApp(encodeProcessStatus(56), ipcTypeVpnProcessStatus);
        // One server per round: the desktop side keeps each failed server once.
        link.queueMessageToMainApp("198.51.100." + std::to_string(round), ipcTypeFailedServer);
        link.sendMessageToMainApp(encodeProcessStatus(1), ipcTypeVpnProcessStatus);
        link.stop();
        ASSERT_TRUE(eventually([&] {
            return main_sink_.notifications().size() == 2u * round &&
                   main_sink_.excluded().size() == std::size_t(round);
        }));
    }
}

// The stop may come once the desktop side has the token but before the
// helper's connect task, which sent it, has started the connection's writer:
// the reports queued by then still go out on that connection. On one core the
// desktop side, woken by the token, runs before that task gets the core back,
// as under a loaded machine; the stop once ended such a connection unwritten.
TEST(StoppingLinkTest, ReportsQueuedBeforeTheWriterStartsStillGoOut) {
    cpu_set_t cores;
    ASSERT_EQ(sched_getaffinity(0, sizeof cores, &cores), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    // The link's tasks inherit this thread's core.
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    struct restoreCores {
        const cpu_set_t& cores;
        ~restoreCores() { sched_setaffinity(0, sizeof cores, &cores); }
    } restore{cores};
    const auto settings = fastSettings();
    constexpr int kRounds = 50;
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(round);
        recordingExtensionSink sink;
        exitRecorder exits;
        UniqueFd listener, peer;
        auto link = linkByHand(settings, "helper-token", sink, exits, listener, peer);
        ipcFrameReader reader(1 << 20);
        const auto token = readFrameFrom(peer.get(), reader);
        ASSERT_TRUE(token && token->type == ipcTypeLinkToken);
        link->endSendWaits();
        link->sendMessageToMainApp(encodeProcessStatus(56), ipcTypeVpnProcessStatus);
        link->queueMessageToMainApp("198.51.100.9", ipcTypeFailedServer);
        link->sendMessageToMainApp(encodeProcessStatus(1), ipcTypeVpnProcessStatus);
        link->stop();
        std::vector<std::uint8_t> types;
        while (const auto frame = readFrameFrom(peer.get(), reader)) types.push_back(frame->type);
        ASSERT_EQ(types, (std::vector<std::uint8_t>{ipcTypeVpnProcessStatus, ipcTypeFailedServer,
                                                    ipcTypeVpnProcessStatus}));
    }
}

TEST_F(LinkPairTest, WatchdogEndsTheProcessWhenHeartbeatsStop) {
    helper_->extensionAppConnect(main_->localPort());
    ASSERT_TRUE(eventually([&] { return main_->admittedConnections() == 1; }));
    const auto stopped = Clock::now();
    main_.reset();
    ASSERT_TRUE(eventually([&] { return exits_.calls > 0; }, 10000ms));
    const auto after = Clock::now() - stopped;
    EXPECT_EQ(exits_.status, 1);
    EXPECT_EQ(exits_.calls, 1);
    EXPECT_GE(after, settings_.watchdogTimeout - 200ms);
}

TEST_F(LinkPairTest, HelperWithAnotherTokenGetsNoParameters) {
    main_->updateTunnelInfo(sampleTunnelInfo());
    helper_->setLinkToken(newLinkToken());
    helper_->extensionAppConnect(main_->localPort());
    // Nothing is read after a refused token, so nothing can be sent either.
    ASSERT_TRUE(eventually([&] { return main_->refusedConnections() == 1; }));
    EXPECT_TRUE(helper_sink_.infos().empty());
    EXPECT_EQ(main_->admittedConnections(), 0);
}

TEST_F(LinkPairTest, ConnectFailureMeansNoWatchdog) {
    std::string error;
    UniqueFd closed_port = listenLoopback(0, error);
    const int port = localPortOf(closed_port.get());
    closed_port.reset();
    LogCapture log;
    helper_->extensionAppConnect(port);
    ASSERT_TRUE(eventually(
        [&] { return log.text().find("Extension App: Can't dial") != std::string::npos; }));
    // A watchdog started by the failed attempt would have fired before this one.
    watchdogWitness witness(settings_);
    ASSERT_TRUE(eventually([&] { return witness.fired(); }));
    EXPECT_EQ(exits_.calls, 0);
}

// A desktop side played by hand, to feed the helper what a real one never sends.
class FakeMainAppTest : public ::testing::Test {
  protected:
    void SetUp() override {
        helper_ = linkByHand(settings_, "helper-token", sink_, exits_, listener_, peer_);
        ASSERT_TRUE(peer_);
    }
    // The next frame from the helper.
    std::optional<ipcFrame> readFrame() { return readFrameFrom(peer_.get(), reader_); }
    void send(std::string_view bytes) {
        std::string error;
        ASSERT_EQ(writeAll(peer_.get(), bytes, nullptr, error), ioStatus::Ok);
    }

    loopbackSettings settings_ = fastSettings();
    recordingExtensionSink sink_;
    exitRecorder exits_;
    UniqueFd listener_, peer_;
    ipcFrameReader reader_{1 << 20};
    std::unique_ptr<extensionAppLink> helper_;
};

TEST_F(FakeMainAppTest, TokenIsTheFirstFrame) {
    auto first = readFrame();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, ipcTypeLinkToken);
    EXPECT_EQ(first->payload, "helper-token");
}

TEST_F(FakeMainAppTest, SplitAndCoalescedFramesAndAnyHeartbeatPayload) {
    const std::string stream =
        encodeIpcFrame(ipcTypeTunnelInfo, sampleTunnelInfo("198.51.100.1").toJson()) +
        encodeIpcFrame(ipcTypeHeartbeat, "not hello") +
        encodeIpcFrame(ipcTypeTunnelInfo, sampleTunnelInfo("198.51.100.2").toJson());
    // Odd-sized pieces with pauses, so reads see split and joined frames.
    for (std::size_t pos = 0; pos < stream.size(); pos += 333) {
        send(std::string_view(stream).substr(pos, 333));
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(eventually([&] { return sink_.infos().size() == 2; }));
    EXPECT_EQ(sink_.infos()[1].ServerIp, "198.51.100.2");
    // Heartbeats with any payload hold off the watchdog.
    for (int i = 0; i < 15; ++i) {
        send(encodeIpcFrame(ipcTypeHeartbeat, i % 2 ? "Hello" : ""));
        std::this_thread::sleep_for(100ms);
    }
    // A frame after the heartbeats, applied, shows every heartbeat was read.
    send(encodeIpcFrame(ipcTypeTunnelInfo, sampleTunnelInfo("198.51.100.3").toJson()));
    ASSERT_TRUE(eventually([&] { return sink_.infos().size() == 3; }));
    EXPECT_EQ(exits_.calls, 0);
}

TEST_F(FakeMainAppTest, OversizeFrameEndsTheConnection) {
    ASSERT_TRUE(readFrame());                      // token
    send(std::string("\x00\x10\x00\x01\x00", 5));  // announces 1 MiB + 1
    // The reader ends; with no heartbeat the watchdog follows.
    ASSERT_TRUE(eventually([&] { return exits_.calls > 0; }, 10000ms));
    EXPECT_EQ(exits_.status, 1);
    EXPECT_TRUE(sink_.infos().empty());
}

TEST_F(FakeMainAppTest, UndecodableTunnelInfoIsNotApplied) {
    LogCapture log;
    ASSERT_TRUE(readFrame());
    send(encodeIpcFrame(ipcTypeTunnelInfo, "{\"ServerIp\": 7, \"ZantivpnKey\": \"secret\"}"));
    send(encodeIpcFrame(ipcTypeTunnelInfo, sampleTunnelInfo().toJson()));
    // The reader has ended: nothing after the bad frame can be applied any more.
    ASSERT_TRUE(eventually([&] {
        return log.text().find("Goroutine(extensionAppReadFromSock): Closed") != std::string::npos;
    }));
    EXPECT_NE(log.text().find("Cannot unmarshal message"), std::string::npos);
    EXPECT_TRUE(sink_.infos().empty());
}

// Parameters a member's loopback peer sends that decode but hold line breaks
// and a terminal's escape: the helper's log shows them on one line, with each
// control character one '?'.
TEST_F(FakeMainAppTest, TunnelParametersAreLoggedOnOneLine) {
    LogCapture log;
    ASSERT_TRUE(readFrame());
    std::string payload = sampleTunnelInfo().toJson();
    payload.insert(1,
                   "\r\n\"INFO : 2026/01/01 00:00:00 FORGED\": \"\xc2\x9b"
                   "2J\",\n");
    send(encodeIpcFrame(ipcTypeTunnelInfo, payload));
    ASSERT_TRUE(eventually([&] { return sink_.infos().size() == 1; }));
    ASSERT_TRUE(eventually([&] {
        return log.text().find("(Extension): Update tunnel info -- ") != std::string::npos;
    }));
    const std::string text = log.text();
    EXPECT_FALSE(test::holdsControlCharacter(text, true)) << text;
    const auto start = text.find("(Extension): Update tunnel info -- ");
    const std::string line = text.substr(start, text.find('\n', start) - start);
    EXPECT_NE(line.find("-- {??\"INFO : 2026/01/01 00:00:00 FORGED\": \"?2J\",?\"ServerIp\""),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace mirel
