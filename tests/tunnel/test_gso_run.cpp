/*
 * Checks nextGsoRun, which takes from the front of a batch the run of datagrams that can go out as
 * one segmented send, and reports why the run ended. Each row gives lengths and whether
 * segmentation is on, and expects the count, the segment size (always the first length) and the
 * end reason: a shorter datagram joins the run as its last, while a longer or empty one, the
 * segment limit or the byte limit ends it before that datagram.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mirel/tunnel/gso_run.h"

namespace mirel {
namespace {

// One table row; PrintTo prints only its name, so failures are reported by it.
struct GsoRunCase {
    std::string name;
    std::vector<std::size_t> lengths;
    bool segmentation;
    std::size_t count;
    std::size_t segmentSize;
    GsoRunEnd end;
    friend void PrintTo(const GsoRunCase& c, std::ostream* os) { *os << c.name; }
};

// Builds `times` copies of `length`, then appends `then`: repeat(3, 1392, {16}) gives 1392, 1392,
// 1392, 16.
std::vector<std::size_t> repeat(std::size_t times, std::size_t length,
                                std::vector<std::size_t> then = {}) {
    std::vector<std::size_t> lengths(times, length);
    lengths.insert(lengths.end(), then.begin(), then.end());
    return lengths;
}

class NextGsoRun : public ::testing::TestWithParam<GsoRunCase> {};

TEST_P(NextGsoRun, EndsWhereTheKernelAndTheWireRequire) {
    const GsoRunCase& c = GetParam();
    std::vector<OutgoingDatagram> pending;
    // Only lengths are filled in; the buffers stay null.
    for (const std::size_t length : c.lengths) pending.push_back({nullptr, length, {}});
    const GsoRun run = nextGsoRun(pending, c.segmentation);
    EXPECT_EQ(run.count, c.count);
    EXPECT_EQ(run.segmentSize, c.segmentSize);
    EXPECT_EQ(run.end, c.end);
}

// 45000 + 20000 = 65000 fits exactly; 1016 * 64 = 65024 does not.
INSTANTIATE_TEST_SUITE_P(
    Table, NextGsoRun,
    ::testing::Values(
        GsoRunCase{"OneDatagram", {1392}, true, 1, 1392, GsoRunEnd::BatchEnd},
        GsoRunCase{"EqualSizesToTheEnd", repeat(5, 1392), true, 5, 1392, GsoRunEnd::BatchEnd},
        GsoRunCase{"SegmentationOff", repeat(5, 1392), false, 1, 1392, GsoRunEnd::NotSegmenting},
        GsoRunCase{"ShorterOneEndsTheRun", repeat(3, 1392, {1000, 1000}), true, 4, 1392,
                   GsoRunEnd::ShorterTail},
        GsoRunCase{"ShorterAtTheEnd", repeat(3, 1392, {16}), true, 4, 1392, GsoRunEnd::BatchEnd},
        GsoRunCase{"LongerOneStartsANewRun", repeat(2, 1000, {1392}), true, 2, 1000,
                   GsoRunEnd::LongerFollows},
        GsoRunCase{"OneByteLonger", {1000, 1000, 1001}, true, 2, 1000, GsoRunEnd::LongerFollows},
        GsoRunCase{"EmptyFirst", {0, 0, 0}, true, 1, 0, GsoRunEnd::EmptyDatagram},
        GsoRunCase{"EmptyNext", {1392, 1392, 0, 1392}, true, 2, 1392, GsoRunEnd::EmptyDatagram},
        GsoRunCase{"SegmentCountLimit", repeat(70, 100), true, kMaxGsoSegments, 100,
                   GsoRunEnd::SegmentLimit},
        GsoRunCase{
            "ByteLimitReachedExactly", {45000, 20000, 1}, true, 2, 45000, GsoRunEnd::ShorterTail},
        GsoRunCase{"ByteLimitPassed", repeat(64, 1016), true, 63, 1016, GsoRunEnd::ByteLimit},
        GsoRunCase{"OversizedFirstAlone", {65535, 100}, true, 1, 65535, GsoRunEnd::ByteLimit},
        GsoRunCase{"SingleBytes", repeat(3, 1, {1392}), true, 3, 1, GsoRunEnd::LongerFollows}),
    [](const auto& param) { return param.param.name; });

}  // namespace
}  // namespace mirel
