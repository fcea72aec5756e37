#include "extension/helper_settings.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/control_characters.h"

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

// The variable `name` set to `value` (unset when none) for as long as it lives.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// Why the settings refuse the log folder `folder` given as the argument or, when
// not `argument`, in the variable; empty when they take it.
std::string refusalOfLogFolder(const std::string& folder, bool argument) {
    const ScopedVariable variable("VELMORA_TUNNEL_LOG_DIR",
                                  argument ? std::nullopt : std::optional(folder));
    helperSettings settings;
    std::string error;
    if (settings.parse(
            argument ? std::vector<std::string>{"--log-dir", folder} : std::vector<std::string>{},
            error))
        return {};
    EXPECT_FALSE(error.empty());
    return error;
}

// The core quotes the log folder raw in its own lines: a folder holding a
// control character (C1 included) is refused, from the argument or the
// variable, and the refusal shows none; a folder of other non-ASCII
// characters is taken.
TEST(HelperSettings, ALogFolderHoldingControlCharactersIsRefused) {
    const std::string bad[] = {"/tmp/log\x1b[2J\nVelmoraTunnel[1]: forged",
                               "/tmp/log\xc2\x85x",
                               "/tmp/log\xc2\x9b[2J",
                               "/tmp/log\x9b[2J",
                               "/tmp/log\x7f",
                               "/tmp/log\xe2\x80\xa8x"};
    for (const bool argument : {true, false}) {
        for (const std::string& folder : bad) {
            SCOPED_TRACE((argument ? "--log-dir: " : "VELMORA_TUNNEL_LOG_DIR: ") + folder);
            const std::string error = refusalOfLogFolder(folder, argument);
            EXPECT_EQ(error.rfind("the log directory \"/tmp/log?", 0), 0u) << error;
            EXPECT_FALSE(test::holdsControlCharacter(error)) << error;
        }
    }
    const std::string good = "/tmp/\xe6\x97\xa5\xe5\xbf\x97 caf\xc3\xa9";
    helperSettings settings;
    std::string error;
    EXPECT_TRUE(settings.parse({"--log-dir", good}, error)) << error;
    EXPECT_EQ(settings.logDirectory, good);
}

// A relative log folder names no place the helper could find again (it is
// taken from wherever the helper starts): refused from the variable as from
// the argument, with the name of the one at fault. The variable is only read
// when the argument is absent.
TEST(HelperSettings, ALogFolderMustBeAbsoluteFromTheArgumentAndTheVariable) {
    for (const bool argument : {true, false}) {
        for (const std::string folder : {"log", "./log", "../log", "~/log", "velmora-tunnel/"}) {
            SCOPED_TRACE((argument ? "--log-dir: " : "VELMORA_TUNNEL_LOG_DIR: ") + folder);
            const std::string error = refusalOfLogFolder(folder, argument);
            EXPECT_EQ(error, argument ? "--log-dir needs an absolute path"
                                      : "VELMORA_TUNNEL_LOG_DIR needs an absolute path");
        }
    }
    struct {
        std::optional<std::string> variable;
        std::vector<std::string> arguments;
        std::string taken;
    } taken[] = {
        {"/var/tmp/helper-log", {}, "/var/tmp/helper-log"},
        {"log", {"--log-dir", "/var/tmp/given"}, "/var/tmp/given"},
        {"/var/tmp/helper-log", {"--log-dir", "/var/tmp/given"}, "/var/tmp/given"},
        {"", {}, defaultLogDirectory()},
    };
    for (const auto& [value, arguments, folder] : taken) {
        SCOPED_TRACE(folder);
        const ScopedVariable variable("VELMORA_TUNNEL_LOG_DIR", value);
        helperSettings settings;
        std::string error;
        EXPECT_TRUE(settings.parse(arguments, error)) << error;
        EXPECT_EQ(settings.logDirectory, folder);
    }
}

}  // namespace
}  // namespace mirel::extension
