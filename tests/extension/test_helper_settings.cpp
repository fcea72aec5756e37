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

// Whoever starts the helper chooses its arguments: a wait that is no number of
// seconds in range is refused, "nan" included, before it is turned into milliseconds.
TEST(HelperSettings, OptionsTimeoutIsSecondsInRange) {
    const std::pair<const char*, std::chrono::milliseconds> good[] = {
        {"1", std::chrono::milliseconds(1000)},
        {"0.25", std::chrono::milliseconds(250)},
        {"3600", std::chrono::milliseconds(3600000)}};
    for (const auto& [text, wait] : good) {
        helperSettings settings;
        std::string error;
        EXPECT_TRUE(settings.parse({"--options-timeout", text}, error)) << text << ": " << error;
        EXPECT_EQ(settings.optionsTimeout, wait) << text;
    }
    for (const char* bad : {"nan", "NAN", "-nan", "inf", "0", "-1", "3600.5", "1e400", "", "1s"}) {
        helperSettings settings;
        std::string error;
        EXPECT_FALSE(settings.parse({"--options-timeout", bad}, error)) << bad;
        EXPECT_EQ(error, "--options-timeout needs seconds between 0 and 3600") << bad;
    }
}

}  // namespace
}  // namespace mirel::extension
