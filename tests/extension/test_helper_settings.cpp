#include "extension/helper_settings.h"

#include <gtest/gtest.h>

namespace mirel::extension {
namespace {

// The device a helper makes must carry a name the desktop side takes in its
// "connected" line, so no other name is accepted at start.
TEST(HelperSettings, DeviceNamesAreInterfaceNames) {
    using namespace std::string_literals;
    for (const std::string good :
         {"velmora%d", "tun-9.x_Y", "abcdefghijklmno", "abcdefghijklm%d"}) {
        helperSettings settings;
        std::string error;
        EXPECT_TRUE(settings.parse({"--device-name", good}, error)) << good << ": " << error;
        EXPECT_EQ(settings.deviceName, good);
    }
    for (const auto& bad : {""s, "abcdefghijklmnop"s, "abcdefghijklmn%d"s, "a/b"s, "a b"s,
                            "tun\x1b[2J"s, "tun\0x"s, "tun%s"s, "a%d%d"s, "."s, ".."s}) {
        helperSettings settings;
        std::string error;
        EXPECT_FALSE(settings.parse({"--device-name", bad}, error)) << bad;
        EXPECT_EQ(error.rfind("--device-name needs an interface name", 0), 0u) << error;
        EXPECT_EQ(settings.deviceName, "velmora%d");
    }
}

}  // namespace
}  // namespace mirel::extension
