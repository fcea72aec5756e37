// A reader spins before it sleeps only during a bulk stream and only for a
// while: a ping or a trickle must never keep a processor busy, and a stream
// that stopped must let the reader sleep.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "mirel/tunnel/bulk_spin.h"

namespace mirel {
namespace {

using std::chrono::microseconds;
using Time = BulkSpin::Clock::time_point;

// A step of a reader's life at a time (µs from the start): a read (large or
// small), or a look at an empty descriptor with the answer expected, or a sleep.
struct Step {
    enum { LargeRead, SmallRead, Empty, Sleep } what;
    long at;
    bool retry = false;  // for Empty
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    microseconds burstGap{0};  // the reader's; 0: only large reads make a stream
};

TEST(BulkSpin, SpinsOnlyDuringABulkStreamAndOnlyForAWhile) {
    const long spinFor = BulkSpin::kSpin.count();
    const long gap = BulkSpin::kStreamGap.count();
    const microseconds burst{300};  // as the tunnel socket's reader has it
    const Case cases[] = {
        {"nothing read yet: sleep", {{Step::Empty, 0, false}}},
        {"small reads only (a ping, acknowledgements): sleep",
         {{Step::SmallRead, 0}, {Step::SmallRead, 10}, {Step::Empty, 11, false}}},
        {"after a large read: look again until the spin is over",
         {{Step::LargeRead, 0},
          {Step::Empty, 5, true},
          {Step::Empty, 5 + spinFor - 1, true},
          {Step::Empty, 5 + spinFor, false}}},
        {"a read during the spin starts the next spin afresh",
         {{Step::LargeRead, 0},
          {Step::Empty, 10, true},
          {Step::LargeRead, 150},
          {Step::Empty, 160, true},
          {Step::Empty, 160 + spinFor - 1, true}}},
        {"a small read in a stream keeps it going",
         {{Step::LargeRead, 0}, {Step::SmallRead, 100}, {Step::Empty, 110, true}}},
        {"a large read further back than the gap: the stream is over",
         {{Step::LargeRead, 0}, {Step::Empty, gap + 1, false}}},
        {"after a sleep, only a new large read brings the spin back",
         {{Step::LargeRead, 0},
          {Step::Empty, 1, true},
          {Step::Empty, 1 + spinFor, false},
          {Step::Sleep, 1 + spinFor},
          {Step::SmallRead, 300},
          {Step::Empty, 301, false},
          {Step::LargeRead, 400},
          {Step::Empty, 401, true}}},
        // A reader that also counts small reads close behind each other (an
        // upload's acknowledgements on the tunnel socket).
        {"small reads close behind each other: look again until the spin is over",
         {{Step::SmallRead, 0},
          {Step::SmallRead, 100},
          {Step::Empty, 101, true},
          {Step::Empty, 101 + spinFor, false}},
         burst},
        {"the first read is no burst", {{Step::SmallRead, 0}, {Step::Empty, 1, false}}, burst},
        {"small reads further apart than the burst gap (a ping): sleep",
         {{Step::SmallRead, 0}, {Step::SmallRead, 1000}, {Step::Empty, 1001, false}},
         burst},
        {"a burst further back than the stream gap: the stream is over",
         {{Step::SmallRead, 0}, {Step::SmallRead, 100}, {Step::Empty, 100 + gap + 1, false}},
         burst},
        {"after a sleep, the next burst brings the spin back",
         {{Step::SmallRead, 0},
          {Step::SmallRead, 100},
          {Step::Sleep, 101},
          {Step::SmallRead, 2000},
          {Step::Empty, 2001, false},
          {Step::SmallRead, 2100},
          {Step::Empty, 2101, true}},
         burst},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BulkSpin spin(c.burstGap);
        const Time start = BulkSpin::Clock::now();
        for (const Step& step : c.steps) {
            const Time now = start + microseconds(step.at);
            switch (step.what) {
                case Step::LargeRead:
                case Step::SmallRead:
                    spin.read(step.what == Step::LargeRead, now);
                    break;
                case Step::Empty:
                    EXPECT_EQ(spin.retry(now), step.retry) << "at " << step.at << " µs";
                    break;
                case Step::Sleep:
                    spin.sleeping();
                    break;
            }
        }
    }
}

}  // namespace
}  // namespace mirel
