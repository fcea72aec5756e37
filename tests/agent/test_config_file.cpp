/*
 * Tests configuration decoding by configParameters::fromJson and the agent's SetConfigFilePath,
 * which checks the device id, reads and decodes the file, and spreads its values into the agent's
 * records and cloud holders. Decoding matches keys without regard to case, skips unknown keys,
 * leaves missing ones at their defaults, and fails the whole file on any wrong type or bad port.
 * SetConfigFilePath answers 103 for a short device id, 101 for any unreadable or invalid file, and
 * 200 on success, which moves the outer state from WaitForConfig to Init. On a failure the state
 * stays WaitForConfig, so the call can be repeated. Each ConfigPath test runs after a successful
 * SetStoreDir.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "agent_fakes.h"
#include "mirel/agent/config_file.h"
#include "test_helpers.h"

namespace mirel {
namespace {

using testing::codeOf;

// Three spellings of the same keys, differing only in case, must decode to identical values.
TEST(ConfigDecode, KeysMatchIgnoringCase) {
    const char* texts[] = {
        R"({"Ip":"1.2.3.4","Port":"443","PingCount":3,"KestoFilePath":"x"})",
        R"({"ip":"1.2.3.4","port":"443","pingcount":3,"kestofilepath":"x"})",
        R"({"IP":"1.2.3.4","PORT":"443","PINGCOUNT":3,"KESTOFILEPATH":"x"})",
    };
    for (const char* text : texts) {
        const auto config = configParameters::fromJson(text);
        ASSERT_TRUE(config) << text;
        EXPECT_EQ(config->Ip, "1.2.3.4");
        EXPECT_EQ(config->Port, "443");
        EXPECT_EQ(config->PingCount, 3);
        EXPECT_EQ(config->KestoFilePath, "x");
    }
}

// Each case breaks one rule: Port as a number, PingCount as a string or a fraction, PingInterval
// as a string, ControllerCaPem as a number, a top-level array, an unclosed object, and empty text.
// Every one must give no value and a non-empty error.
TEST(ConfigDecode, WrongTypesFailTheWholeFile) {
    const char* texts[] = {
        R"({"Port":443})",          R"({"PingCount":"3"})",
        R"({"PingCount":2.5})",     R"({"PingInterval":"1"})",
        R"({"ControllerCaPem":7})", R"([1,2])",
        R"({"Ip":"1.2.3.4")",       "",
    };
    for (const char* text : texts) {
        std::string error;
        EXPECT_FALSE(configParameters::fromJson(text, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

// Port is a string that must be plain decimal from 1 to 65535. A sign, a leading space, hex,
// trailing letters and overlong values all fail. For example, "4294967297" is 2^32+1, which a
// 32-bit reduction would turn into an accepted 1.
TEST(ConfigDecode, PortMustBeANumberFromOneTo65535) {
    const struct {
        const char* port;
        bool valid;
    } cases[] = {
        {"1", true},      {"443", true},  {"65535", true},        {"0", false},
        {"65536", false}, {"-1", false},  {"99999999999", false}, {"80x", false},
        {" 80", false},   {"+80", false}, {"4294967297", false},  {"0x50", false},
    };
    for (const auto& c : cases) {
        const std::string text = std::string(R"({"Ip":"1.2.3.4","Port":")") + c.port + "\"}";
        std::string error;
        const auto config = configParameters::fromJson(text, &error);
        EXPECT_EQ(config.has_value(), c.valid) << c.port;
        if (!c.valid) {
            // The error names the offending key.
            EXPECT_NE(error.find("Port"), std::string::npos) << error;
        }
    }
}

// The unknown "Surprise" object is skipped, the absent PingCount and Ip keep 0 and empty, the
// integer PingWaitTime is read as 1.0, and the all-lowercase controllerservername still matches.
TEST(ConfigDecode, MissingAndUnknownKeysAndDeploymentSettings) {
    const auto config = configParameters::fromJson(
        R"({"Version":"2.2.3","Surprise":{"a":1},"PingInterval":0.5,"PingWaitTime":1,)"
        R"("ControllerCaPem":"-----BEGIN CERTIFICATE-----\nAA\n-----END CERTIFICATE-----\n",)"
        R"("controllerservername":"ctl.test"})");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->Version, "2.2.3");
    EXPECT_EQ(config->PingCount, 0);
    EXPECT_EQ(config->PingInterval, 0.5);
    EXPECT_EQ(config->PingWaitTime, 1.0);
    EXPECT_EQ(config->Ip, "");
    EXPECT_EQ(config->ControllerCaPem.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
    EXPECT_EQ(config->ControllerServerName, "ctl.test");
}

// SetConfigFilePath on an agent whose store directory is set.
class ConfigPath : public ::testing::Test {
  protected:
    // SetStoreDir must succeed first; it leaves the agent in WaitForConfig, the state in which a
    // config path is accepted.
    void SetUp() override { ASSERT_EQ(codeOf(agent().SetStoreDir(dir.path(), true, 0)), 200); }
    mirelAgent& agent() { return *f.agent; }
    testing::TempDir dir;
    testing::FakeAgent f;
};

// The four-byte id is refused with 103 before anything is stored, and the state does not move;
// five bytes are accepted and the state reaches Init.
TEST_F(ConfigPath, DeviceIdOfFourBytesIsRefusedAndFiveAccepted) {
    const std::string file = dir.write("c.json", testing::kMinimalConfig);
    EXPECT_EQ(codeOf(agent().SetConfigFilePath(file, "abcd")), 103);
    EXPECT_EQ(agent().records().deviceInfo().sn, "");
    EXPECT_EQ(agent().outerState(), "OuterState(WaitForConfig)");
    EXPECT_EQ(codeOf(agent().SetConfigFilePath(file, "abcde")), 200);
    EXPECT_EQ(agent().records().deviceInfo().sn, "abcde");
    EXPECT_EQ(agent().outerState(), "OuterState(Init)");
}

// The cases are a missing file, a directory, a numeric port, non-JSON text and an oversize port.
// Each answers 101, records no ip and leaves the state at WaitForConfig.
TEST_F(ConfigPath, UnreadableOrInvalidFilesAnswer101AndCanBeRetried) {
    const std::string cases[] = {
        dir.path() + "/missing.json",
        dir.path(),  // a directory opens but cannot be read
        dir.write("port.json", R"({"Ip":"1.2.3.4","Port":4433})"),
        dir.write("garbage.json", "not json at all"),
        dir.write("bigport.json", R"({"Ip":"1.2.3.4","Port":"99999999999"})"),
    };
    for (const auto& path : cases) {
        EXPECT_EQ(codeOf(agent().SetConfigFilePath(path, "device-1")), 101) << path;
        EXPECT_EQ(agent().outerState(), "OuterState(WaitForConfig)");
        EXPECT_EQ(agent().records().networkInfo().ip, "") << path;
    }
    // The device id is stored before the file is read, so it survives the failed attempts, and a
    // valid file afterwards succeeds.
    EXPECT_EQ(agent().records().deviceInfo().sn, "device-1");  // kept although the file failed
    EXPECT_EQ(codeOf(agent().SetConfigFilePath(dir.write("ok.json", testing::kMinimalConfig),
                                               "device-1")),
              200);
}

// A value of the file with a NUL in it shows whole in the line that refuses
// it, the NUL as '?'.
TEST_F(ConfigPath, RefusedValueWithANulIsLoggedWhole) {
    const std::string file = dir.write("nul.json", R"({"Ip":"1.2.3.4","Port":"44\u00003"})");
    EXPECT_EQ(codeOf(agent().SetConfigFilePath(file, "device-1")), 101);
    std::ifstream log(dir.path() + "/agent.log");
    std::stringstream text;
    text << log.rdbuf();
    // The log line shows the whole refused value, with the NUL printed as '?', followed by the
    // accepted range.
    EXPECT_NE(text.str().find("API: Cannot unmarshal configuration file -- Port \"44?3\" is not a "
                              "port number (1-65535)\n"),
              std::string::npos)
        << text.str();
}

// A FIFO without a writer is refused at once instead of holding the call.
TEST_F(ConfigPath, PathThatIsNotARegularFileAnswers101WithoutWaiting) {
    // Opening a FIFO for reading blocks until a writer appears, so the call runs on its own thread
    // under a ten-second limit.
    const std::string fifo = dir.path() + "/fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto result = std::async(std::launch::async,
                             [&] { return codeOf(agent().SetConfigFilePath(fifo, "device-1")); });
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Release the blocked open so the test ends.
        ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        FAIL() << "SetConfigFilePath blocked on a FIFO";
    }
    EXPECT_EQ(result.get(), 101);
    EXPECT_EQ(agent().outerState(), "OuterState(WaitForConfig)");
}

// Every key of a full file must land in its record. Version becomes the device's boxVersion, and
// KestoFilePath "client" becomes logDir "app_log/client", while registerDir is
// "app_log/login_info" regardless of the file.
TEST_F(ConfigPath, ValuesLandInTheirRecords) {
    const std::string file = dir.write("full.json", R"({
        "Ip": "ctl.example", "Port": "4433", "DevType": "mac", "Os": "linux",
        "LumoProjectName": "proj", "LumoLogStoreName": "store", "LumoEndpoint": "lumo.example",
        "KestoEndPoint": "kesto.example", "KestoBucketName": "bucket", "KestoFilePath": "client",
        "PingInterval": 0.2, "PingCount": 4, "PingWaitTime": 1.5, "PingGoroutine": 8,
        "Version": "2.2.3", "ControllerCaPem": "PEM", "ControllerServerName": "ctl.example"})");
    ASSERT_EQ(codeOf(agent().SetConfigFilePath(file, "device-1")), 200);
    const auto network = agent().records().networkInfo();
    EXPECT_EQ(network.ip, "ctl.example");
    EXPECT_EQ(network.port, "4433");
    EXPECT_EQ(network.pingInterval, 0.2);
    EXPECT_EQ(network.pingCount, 4);
    EXPECT_EQ(network.pingWaitTime, 1.5);
    EXPECT_EQ(network.pingGoroutine, 8);
    const auto device = agent().records().deviceInfo();
    EXPECT_EQ(device.devType, "mac");
    EXPECT_EQ(device.os, "linux");
    EXPECT_EQ(device.boxVersion, "2.2.3");
    const auto kesto = agent().kestoClient().basicInfo();
    EXPECT_EQ(kesto.endpoint, "kesto.example");
    EXPECT_EQ(kesto.bucketName, "bucket");
    EXPECT_EQ(kesto.logDir, "app_log/client");
    EXPECT_EQ(kesto.registerDir, "app_log/login_info");
    const auto lumo = agent().lumoClient().info();
    EXPECT_EQ(lumo.projectName, "proj");
    EXPECT_EQ(lumo.logStoreName, "store");
    EXPECT_EQ(lumo.endpoint, "lumo.example");
    EXPECT_EQ(agent().records().controllerTls().caPem, "PEM");
    EXPECT_EQ(agent().records().controllerTls().serverName, "ctl.example");
}

TEST_F(ConfigPath, ObjectStorageFolderIsPrefixedWithoutSeparatorChanges) {
    ASSERT_EQ(codeOf(agent().SetConfigFilePath(dir.write("c.json", R"({"KestoFilePath":"/a/b/"})"),
                                               "device-1")),
              200);
    // "/a/b/" is appended after "app_log/" verbatim, so the result holds a double slash and a
    // trailing one.
    EXPECT_EQ(agent().kestoClient().basicInfo().logDir, "app_log//a/b/");
}

TEST_F(ConfigPath, AbsentControllerTrustSettingsStayEmpty) {
    ASSERT_EQ(
        codeOf(agent().SetConfigFilePath(dir.write("c.json", testing::kMinimalConfig), "device-1")),
        200);
    // kMinimalConfig has neither trust key, so both fields stay empty rather than taking a
    // default.
    EXPECT_TRUE(agent().records().controllerTls().caPem.empty());
    EXPECT_TRUE(agent().records().controllerTls().serverName.empty());
}

}  // namespace
}  // namespace mirel
