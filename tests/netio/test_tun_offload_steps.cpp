#include <gtest/gtest.h>

#include <vector>

#include "mirel/netio/tun_offload.h"

namespace mirel {
namespace {

constexpr unsigned kTcp = kTunOffloadTcp4 | kTunOffloadTcp6;
constexpr unsigned kUdp = kTunOffloadUdp4 | kTunOffloadUdp6;

struct OffloadCase {
    const char* name;
    unsigned supported;  // flags the simulated kernel knows
    unsigned chosen;
    std::size_t offers;  // steps asked before one was taken (or all)
};

class TunOffloadSteps : public ::testing::TestWithParam<OffloadCase> {};

// A kernel takes a step only when it knows every flag of it, as TUNSETOFFLOAD does.
TEST_P(TunOffloadSteps, TakesTheFirstStepTheKernelKnowsEntirely) {
    const OffloadCase& c = GetParam();
    std::vector<unsigned> offered;
    const unsigned chosen = chooseTunOffloads([&](unsigned flags) {
        offered.push_back(flags);
        return (flags & ~c.supported) == 0;
    });
    EXPECT_EQ(chosen, c.chosen);
    ASSERT_EQ(offered.size(), c.offers);
    for (std::size_t i = 0; i < offered.size(); ++i) EXPECT_EQ(offered[i], kTunOffloadSteps[i]);
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, TunOffloadSteps,
    ::testing::Values(OffloadCase{"Everything", ~0u, kTunOffloadChecksum | kTcp | kUdp, 1},
                      OffloadCase{"NoUdpSegmentation", kTunOffloadChecksum | kTcp,
                                  kTunOffloadChecksum | kTcp, 2},
                      // The kernel wants both UDP families or neither.
                      OffloadCase{"OneUdpFamily", kTunOffloadChecksum | kTcp | kTunOffloadUdp4,
                                  kTunOffloadChecksum | kTcp, 2},
                      OffloadCase{"ChecksumOnly", kTunOffloadChecksum, kTunOffloadChecksum, 3},
                      OffloadCase{"TcpWithoutChecksum", kTcp, 0, 3},
                      OffloadCase{"Nothing", 0, 0, 3}),
    [](const auto& param) { return param.param.name; });

}  // namespace
}  // namespace mirel
