// Capabilities raised from the permitted set for one scope: effective inside
// it, lowered right after, on the calling thread only; one not permitted is
// never raised. Each case runs on a thread of its own whose sets it narrows.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/privileges/linux/raised_capabilities.h"
#include "tests/support/root.h"

namespace mirel::platform {
namespace {

// The calling thread's set ("CapEff", "CapPrm") from /proc.
unsigned long long threadSet(const std::string& set) {
    std::ifstream status("/proc/thread-self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(set + ":", 0) == 0)
            return std::stoull(line.substr(set.size() + 1), nullptr, 16);
    return ~0ull;
}

// Leaves the calling thread `permitted`, of which `effective` is effective.
bool narrowThread(unsigned long long permitted, unsigned long long effective) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    data[0].permitted = unsigned(permitted);
    data[1].permitted = unsigned(permitted >> 32);
    data[0].effective = unsigned(effective);
    data[1].effective = unsigned(effective >> 32);
    return ::syscall(SYS_capset, &header, data) == 0;
}

constexpr unsigned long long bit(int capability) {
    return 1ull << capability;
}

TEST(RaisedCapabilities, EffectiveOnlyInsideTheScopeAndOnlyWhatIsPermitted) {
    MIREL_REQUIRE_ROOT();
    const auto netAdmin = bit(CAP_NET_ADMIN), dac = bit(CAP_DAC_OVERRIDE), chown = bit(CAP_CHOWN);
    std::thread([&] {
        ASSERT_TRUE(narrowThread(netAdmin | dac | chown, netAdmin));
        {
            const RaisedCapabilities raised{CAP_DAC_OVERRIDE, CAP_CHOWN, CAP_SYS_TIME};
            EXPECT_EQ(threadSet("CapEff"), netAdmin | dac | chown);
            {
                // Nested: what is already effective stays so at the inner end.
                const RaisedCapabilities again{CAP_DAC_OVERRIDE};
            }
            EXPECT_EQ(threadSet("CapEff"), netAdmin | dac | chown);
        }
        EXPECT_EQ(threadSet("CapEff"), netAdmin);
        EXPECT_EQ(threadSet("CapPrm"), netAdmin | dac | chown);
    }).join();
    // Other threads never see it: this one keeps root's effective set.
    EXPECT_NE(threadSet("CapEff") & dac, 0u);
}

}  // namespace
}  // namespace mirel::platform
