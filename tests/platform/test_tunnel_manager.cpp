// The tunnel manager with a fake helper program: options on standard input,
// events from the status lines, and the bounded stop (line, SIGTERM, SIGKILL).
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/tunnel/tunnel_manager.h"
#include "platform/tunnel/tunnel_status_line.h"

namespace mirel::platform {
namespace {

using namespace std::chrono_literals;

// Each case must format to its text and parse back to an equal line. A code of 0 is printed for
// status, disconnecting and disconnected, but not for connecting. Connected and failed carry text
// in place of a number.
TEST(TunnelStatusLine, FormatAndParseEveryKind) {
    using Kind = TunnelStatusLine::Kind;
    const std::pair<TunnelStatusLine, const char*> cases[] = {
        {{Kind::Connecting, 0, {}}, "connecting"},
        {{Kind::Status, -7, {}}, "status -7"},
        {{Kind::Status, 0, {}}, "status 0"},
        {{Kind::Connected, 0, "velmora0"}, "connected velmora0"},
        {{Kind::Disconnecting, 12, {}}, "disconnecting 12"},
        {{Kind::Disconnected, 0, {}}, "disconnected 0"},
        {{Kind::Failed, 0, "bad start options: \"extra\" is missing"},
         "failed bad start options: \"extra\" is missing"},
    };
    for (const auto& [line, text] : cases) {
        EXPECT_EQ(line.format(), text);
        EXPECT_EQ(TunnelStatusLine::parse(text), line) << text;
    }
    // A newline inside a failure text becomes a space, so the formatted failure stays one line.
    EXPECT_EQ((TunnelStatusLine{Kind::Failed, 0, "two\nlines"}).format(), "failed two lines");
    // A failure text may quote member input: no byte of it steers the terminal that shows it.
    EXPECT_EQ((TunnelStatusLine{Kind::Failed, 0, "route \"\x1b[2J\x07\x7f\"\r"}).format(),
              "failed route \"?[2J??\" ");
    // These are refused: an empty line, a word after "connecting", a missing or non-numeric code,
    // a code too large to hold, an unknown kind, and a kind with letters glued on.
    for (const char* bad :
         {"", "connecting now", "status", "status x", "status 99999999999", "hello", "connectedx"})
        EXPECT_FALSE(TunnelStatusLine::parse(bad)) << bad;

    // A bare "stop" means reason 1. Surrounding spaces and a trailing carriage return are ignored,
    // and reasons run from 0 to 16.
    EXPECT_EQ(TunnelRequestLine::parse("stop")->stopReason, 1);
    EXPECT_EQ(TunnelRequestLine::parse(" stop 0 \r")->stopReason, 0);
    EXPECT_EQ(TunnelRequestLine::parse("stop 16")->stopReason, 16);
    for (const char* bad : {"stop 17", "stop -1", "stopx", "stop 1 2", "start", ""})
        EXPECT_FALSE(TunnelRequestLine::parse(bad)) << bad;
    // The default request formats as bare "stop", which parse reads back as reason 1.
    EXPECT_EQ(TunnelRequestLine{12}.format(), "stop 12");
    EXPECT_EQ(TunnelRequestLine{}.format(), "stop");
}

// A failed line's text is shown as the filter shows it: C1's NEL forges no line.
TEST(TunnelStatusLineFormat, AFailedTextIsFiltered) {
    // The two bytes of the sequence become a single '?', so the filter works on characters rather
    // than bytes.
    EXPECT_EQ((TunnelStatusLine{TunnelStatusLine::Kind::Failed, 0, "x\xc2\x85y"}).format(),
              "failed x?y");
}

// What the helper says is judged whole: an interface is a name, never any
// bytes; a failure text keeps no byte that could end or steer a log line.
TEST(TunnelStatusLine, WordsFromTheHelperAreCheckedWhole) {
    using namespace std::string_literals;
    // The same why is reused by every parse below, so each call must overwrite it, including with
    // the empty text on success.
    std::string why;
    // These names are accepted: letters, digits, '-', '.' and '_', with the last one 15 characters
    // long.
    for (const std::string name : {"velmora0", "tun-9.x_Y", "a", "abcdefghijklmno"}) {
        const auto line = TunnelStatusLine::parse("connected " + name, why);
        ASSERT_TRUE(line) << name;
        EXPECT_EQ(line->text, name);
        EXPECT_EQ(why, "");
    }
    // A refusal quotes the name through the filter. NUL and control bytes become '?', non-ASCII
    // bytes are kept as they are, and a name over 40 characters is cut to 40 followed by "...". A
    // 16-character name is one too many.
    const std::pair<std::string, std::string> refused[] = {
        {"connected", "\"connected\" names no interface: \"\""},
        {"connected fa\0ke0"s, "\"connected\" names no interface: \"fa?ke0\""},
        {"connected abcdefghijklmnop", "\"connected\" names no interface: \"abcdefghijklmnop\""},
        {"connected eth0 eth1", "\"connected\" names no interface: \"eth0 eth1\""},
        {"connected ../x", "\"connected\" names no interface: \"../x\""},
        {"connected ..", "\"connected\" names no interface: \"..\""},
        {"connected tun\x1b[2J", "\"connected\" names no interface: \"tun?[2J\""},
        {"connected t\xc3\xa4", "\"connected\" names no interface: \"t\xc3\xa4\""},
        {"connected " + std::string(70000, 'v'),
         "\"connected\" names no interface: \"" + std::string(40, 'v') + "...\""},
    };
    for (const auto& [text, expected] : refused) {
        EXPECT_FALSE(TunnelStatusLine::parse(text, why)) << text;
        EXPECT_EQ(why, expected);
    }
    EXPECT_FALSE(TunnelStatusLine::parse("hello", why));
    EXPECT_EQ(why, "");  // unknown kinds are no fault

    // The parser filters a failure text too. NUL, the escape byte, DEL and tab each become one
    // '?'.
    const auto failed = TunnelStatusLine::parse("failed bad\0options\x1b[2J\x7f\tend"s);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->text, "bad?options?[2J??end");
    // An already filtered text survives another format and parse unchanged.
    EXPECT_EQ(TunnelStatusLine::parse(failed->format()), failed);
}

// Each manager runs the fake helper in the given mode with the path of copy_, the file that
// optionsCopy reads. The observer turns every event into a short string in events_.
class TunnelManagerTest : public ::testing::Test {
  protected:
    std::unique_ptr<TunnelManager> make(const std::string& mode,
                                        std::chrono::milliseconds stopTimeout = 5s) {
        TunnelManagerOptions options;
        options.command = {FAKE_TUNNEL_HELPER, mode, copy_};
        options.stopTimeout = stopTimeout;
        options.observer = [this](const TunnelEvent& e) {
            // mutex_ guards events_ between the observer and the test body, which reads it through
            // events().
            std::lock_guard lock(mutex_);
            std::string text;
            switch (e.kind) {
                case TunnelEvent::Kind::StatusChanged:
                    // A status change gives, for example, "disconnecting 12": the status name and
                    // then the event code.
                    text = std::string(tunnelStatusName(e.status)) + " " + std::to_string(e.code);
                    break;
                case TunnelEvent::Kind::ProcessStatus:
                    text = "process " + std::to_string(e.code);
                    break;
                case TunnelEvent::Kind::Failed:
                    text = "failed " + e.text;
                    break;
                case TunnelEvent::Kind::Exited:
                    text = "exited " + std::to_string(e.code);
                    break;
            }
            events_.push_back(text);
        };
        return createTunnelManager(options);
    }
    // A copy is returned, so callers can compare it without holding the lock.
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::string optionsCopy() {
        std::ifstream in(copy_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void TearDown() override { ::unlink(copy_.c_str()); }

    // The process id in the name keeps test processes that run at once from sharing one file.
    std::string copy_ =
        ::testing::TempDir() + "tunnel_manager_options_" + std::to_string(::getpid());
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// The JSON reply handed to start, which the helper is expected to copy out unchanged.
const char* kReply =
    "{\n    \"code\": 200,\n    \"extra\": {\n        \"localPort\": 27428\n    }\n}";

TEST_F(TunnelManagerTest, StartsConnectsAndStopsWithTheReason) {
    auto manager = make("up");
    EXPECT_EQ(manager->status(), TunnelStatus::Disconnected);
    ASSERT_EQ(manager->start(kReply), "");
    ASSERT_TRUE(manager->waitForStatus(TunnelStatus::Connected, 10s));
    EXPECT_NE(manager->start(kReply), "");  // one helper at a time
    manager->stop(12);
    EXPECT_EQ(manager->status(), TunnelStatus::Disconnected);
    // Every status change from the helper comes with a process event carrying its code. stop(12)
    // sends the reason, and it returns only once the status is back to Disconnected.
    EXPECT_EQ(events(), (std::vector<std::string>{"connecting 0", "process 20", "connected 0",
                                                  "disconnecting 12", "process 12",
                                                  "disconnected 12", "exited 0"}));
    // The file holds the reply followed by a newline.
    EXPECT_EQ(optionsCopy(), std::string(kReply) + "\n");  // the whole reply, as it was
    // Another run after the first has ended.
    ASSERT_EQ(manager->start(kReply), "");
    ASSERT_TRUE(manager->waitForStatus(TunnelStatus::Connected, 10s));
    manager->stop();
    // The second run appends four events: disconnecting, process, disconnected and exited. The
    // fourth from the end therefore shows reason 1 from the argument-free stop.
    EXPECT_EQ(events().at(events().size() - 4), "disconnecting 1");
}

TEST_F(TunnelManagerTest, FailedStartEndsDisconnected) {
    auto manager = make("fail");
    ASSERT_EQ(manager->start(kReply), "");
    ASSERT_TRUE(manager->waitForExit(10s));
    EXPECT_EQ(manager->status(), TunnelStatus::Disconnected);
    // The failed start brings no disconnecting event. The status goes straight to disconnected
    // with -1 after the failure text, and the helper's own exit code is 1.
    EXPECT_EQ(events(), (std::vector<std::string>{"connecting 0", "process 57",
                                                  "failed the tunnel start answered 57",
                                                  "disconnected -1", "exited 1"}));
    manager->stop();  // nothing runs: returns at once
}

TEST_F(TunnelManagerTest, StopEscalatesToSigtermThenSigkill) {
    for (const std::string mode : {"deaf", "stubborn"}) {
        // A 300 ms stop timeout keeps the escalation short.
        auto manager = make(mode, 300ms);
        ASSERT_EQ(manager->start(kReply), "");
        ASSERT_TRUE(manager->waitForStatus(TunnelStatus::Connected, 10s));
        const auto before = std::chrono::steady_clock::now();
        manager->stop();
        const auto took = std::chrono::steady_clock::now() - before;
        EXPECT_EQ(manager->status(), TunnelStatus::Disconnected) << mode;
        EXPECT_EQ(events().back(), "exited -1") << mode;
        // Each later stage waits one more timeout: at least 300 ms for deaf and 600 ms for
        // stubborn. In both modes the observer last sees exited -1.
        EXPECT_GE(took, mode == "deaf" ? 300ms : 600ms) << mode;
        EXPECT_LT(took, 10s) << mode;
        // events_ is cleared under the same lock, so the next mode's events start empty.
        std::lock_guard lock(mutex_);
        events_.clear();
    }
}

// A line over the limit is dropped whole: its tail, which alone reads as a
// status, is never taken, and the lines after it are read as usual.
TEST_F(TunnelManagerTest, AnOverlongHelperLineIsDroppedWhole) {
    auto manager = make("longline");
    ASSERT_EQ(manager->start(kReply), "");
    ASSERT_TRUE(manager->waitForStatus(TunnelStatus::Connected, 10s));
    manager->stop(12);
    // The list is the same as in the plain "up" run, so the dropped line adds no event at all.
    EXPECT_EQ(events(), (std::vector<std::string>{"connecting 0", "process 20", "connected 0",
                                                  "disconnecting 12", "process 12",
                                                  "disconnected 12", "exited 0"}));
}

// Only whole lines count: the start of "status 20" is not status 2.
TEST_F(TunnelManagerTest, AnUnfinishedLastLineIsNotTaken) {
    auto manager = make("cut");
    ASSERT_EQ(manager->start(kReply), "");
    ASSERT_TRUE(manager->waitForExit(10s));
    // The helper ends with no stop request. The manager then reports disconnecting and
    // disconnected with -1 and no process event between them.
    EXPECT_EQ(events(),
              (std::vector<std::string>{"connecting 0", "process 20", "connected 0",
                                        "disconnecting -1", "disconnected -1", "exited 0"}));
}

// A helper that names no interface as it connects is not believed: the
// observer learns why and the helper is stopped as a failed provider.
TEST_F(TunnelManagerTest, ABadInterfaceNameStopsTheHelper) {
    auto manager = make("badname");
    ASSERT_EQ(manager->start(kReply), "");
    ASSERT_TRUE(manager->waitForExit(10s));
    EXPECT_EQ(manager->status(), TunnelStatus::Disconnected);
    // The refusal text from parse appears inside the failure event. The manager then stops the
    // helper with reason 2, as the disconnecting and process events show.
    EXPECT_EQ(events(), (std::vector<std::string>{
                            "connecting 0", "process 20",
                            "failed the tunnel helper broke its protocol: \"connected\" names no "
                            "interface: \"fa?ke0\"",
                            "disconnecting 2", "process 2", "disconnected 2", "exited 0"}));
}

TEST_F(TunnelManagerTest, DestructionStopsTheHelperAndMissingProgramsAreReported) {
    {
        // The manager is destroyed at the end of this block while the helper is still connected.
        auto manager = make("up");
        ASSERT_EQ(manager->start(kReply), "");
        ASSERT_TRUE(manager->waitForStatus(TunnelStatus::Connected, 10s));
    }
    EXPECT_EQ(events().back(), "exited 0");
    // Stopping on destruction ends with disconnected 0 and then the helper's exit.
    EXPECT_EQ(events().at(events().size() - 2), "disconnected 0");

    // No observer is set here, so only the returned error and the status are checked.
    TunnelManagerOptions options;
    options.command = {"/nonexistent/VelmoraTunnel"};
    auto manager = createTunnelManager(options);
    EXPECT_NE(manager->start(kReply).find("cannot start"), std::string::npos);
    EXPECT_EQ(manager->status(), TunnelStatus::Disconnected);
}

}  // namespace
}  // namespace mirel::platform
