// The watch over the tunnel start: what on the helper's input or its signal
// pipe stops the start, and that every line read meanwhile reaches the main loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "extension/helper_input.h"
#include "extension/start_watcher.h"
#include "tests/extension/input_pipe.h"
#include "tests/support/eventually.h"

namespace mirel::extension {
namespace {

using namespace std::chrono_literals;
using Cause = PacketTunnelProvider::StopCause;
using mirel::testing::eventually;

struct asked {
    Cause cause;
    std::int32_t reason;
    bool operator==(const asked&) const = default;
};

// The stops the watcher asked for, in order.
struct stopRecord {
    startWatcher::stopHook hook() {
        return [this](Cause cause, std::int32_t reason) {
            std::lock_guard lock(mutex);
            stops.push_back({cause, reason});
        };
    }
    std::vector<asked> taken() {
        std::lock_guard lock(mutex);
        return stops;
    }
    std::mutex mutex;
    std::vector<asked> stops;
};

std::vector<std::string> texts(const std::vector<inputLine>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines)
        out.push_back(line.droppedBytes > 0 ? "dropped " + std::to_string(line.droppedBytes)
                                            : line.text);
    return out;
}

// What arrives on the input during the start (with the options, in the same
// write, or later; with or without the input's end), or a stop signal, whose
// byte stays for the main loop.
TEST(StartWatcher, AStopLineTheEndOfInputOrASignalStopsTheStartAndEveryLineIsKept) {
    const std::string overlong = std::string(helperInput::kMaxLineBytes + 10, 'x') + " stop 7";
    const struct {
        const char* name;
        std::string withOptions, later;
        bool closeInput, signal;
        std::optional<asked> stop;
        std::vector<std::string> kept;
    } cases[] = {
        {"the desktop's Stop", "", "stop\n", false, false, asked{Cause::Request, 1}, {"stop"}},
        {"a stop with a reason after a DNS request",
         "",
         "dns flush\n  stop 3 \n",
         false,
         false,
         asked{Cause::Request, 3},
         {"dns flush", "  stop 3 "}},
        {"a stop that came with the options",
         "stop 4\n",
         "",
         false,
         false,
         asked{Cause::Request, 4},
         {"stop 4"}},
        {"the input's end",
         "",
         "dns flush\nsto",
         true,
         false,
         asked{Cause::InputClosed, 0},
         {"dns flush", "sto"}},
        {"a stop signal", "", "", false, true, asked{Cause::Signal, 0}, {}},
        {"lines that are no stop",
         "",
         "stopx\nstop 99\n" + overlong + "\n",
         false,
         false,
         std::nullopt,
         {"stopx", "stop 99", "dropped " + std::to_string(overlong.size())}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe pipe;
        pipe.send("{\"code\": 200}\n" + c.withOptions);
        helperInput input(pipe.read.get());
        std::string options;
        ASSERT_EQ(input.readOptions(1s, options), helperInput::Result::Ok);
        Pipe signals;
        stopRecord record;
        startWatcher watcher(signals.read.get(), input, record.hook());
        if (!c.later.empty())
            pipe.send(c.later);
        if (c.closeInput)
            pipe.write.reset();
        if (c.signal)
            signals.send("s");
        if (c.stop)
            ASSERT_TRUE(eventually([&] { return !record.taken().empty(); }));
        else
            ASSERT_TRUE(eventually([&] { return pipe.unread() == 0; }));
        const auto kept = watcher.finish();
        EXPECT_EQ(record.taken(), c.stop ? std::vector<asked>{*c.stop} : std::vector<asked>{});
        EXPECT_EQ(texts(kept), c.kept);
        EXPECT_EQ(signals.unread(), c.signal ? 1 : 0);
    }
}

}  // namespace
}  // namespace mirel::extension
