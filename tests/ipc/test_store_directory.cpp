// Setting the store directory in either program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "mirel/agent/store_directory.h"
#include "mirel/base/logger.h"

namespace mirel {
namespace {

namespace fs = std::filesystem;

// A mainStoreHost that records the two log paths it is handed and appends a short name to `calls`
// for each service it is asked to start, so tests can compare the exact start order.
// `listener_opens` decides what startLoopbackListener reports, which lets a test make the listener
// step fail.
class recordingMainHost : public mainStoreHost {
  public:
    void setSdkLogFilePath(const std::string& path) override { sdk_path = path; }
    void setAppLogFilePath(const std::string& path) override { app_path = path; }
    bool startLoopbackListener() override {
        calls.push_back("listen");
        return listener_opens;
    }
    void fireMainStoreUpdate() override { calls.push_back("MainStoreUpdate"); }
    void startNotificationPump() override { calls.push_back("pump"); }
    void startQualityReporter() override { calls.push_back("reporter"); }

    bool listener_opens = true;
    std::string sdk_path, app_path;
    std::vector<std::string> calls;
};

// An extensionStoreHost that records the agent log path and the store folder. The connect entry in
// `calls` includes the port, so a test can see that the number passed to setExtensionStoreDir
// reaches connectToMainApp unchanged.
class recordingExtensionHost : public extensionStoreHost {
  public:
    void setSdkLogFilePath(const std::string& path) override { sdk_path = path; }
    void setStoreFolder(std::shared_ptr<const OpenFolder> folder) override {
        store_folder = std::move(folder);
    }
    void connectToMainApp(int port) override { calls.push_back("connect " + std::to_string(port)); }
    void fireExtensionStoreUpdate() override { calls.push_back("ExtensionStoreUpdate"); }

    std::string sdk_path;
    std::shared_ptr<const OpenFolder> store_folder;
    std::vector<std::string> calls;
};

// Each test gets its own empty directory under the temp dir, named from the process id and the
// test name, so concurrent processes and different tests never share files.
class StoreDirectoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("mirel-store-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left under the same name by an earlier run before the directory is
        // created again.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The file loggers are reset before the directory is removed, so the next test starts with
        // no log files still open from this one.
        resetFileLoggers();
        fs::remove_all(dir_);
    }
    static std::string readFile(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Parses the JSON reply and reads its integer "code"; a reply that is not JSON, or that has no
    // integer code, throws and fails the test.
    static int codeOf(const std::string& json) {
        return nlohmann::json::parse(json)["code"].get<int>();
    }

    fs::path dir_;
};

// On the success path the reply is 200 and both log paths lie inside the directory. The four
// services start in the order listen, MainStoreUpdate, pump, reporter. Both log files exist with
// owner-only permissions, and the agent log already holds an INFO line and the start banner when
// the call returns.
TEST_F(StoreDirectoryTest, MainProgramOpensBothLogsOwnerOnlyAndStartsItsServicesInOrder) {
    recordingMainHost host;
    const std::string result = setMainStoreDir(dir_.string(), host);
    EXPECT_EQ(codeOf(result), 200);
    EXPECT_EQ(host.sdk_path, (dir_ / "agent.log").string());
    EXPECT_EQ(host.app_path, (dir_ / "app.log").string());
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"listen", "MainStoreUpdate", "pump", "reporter"}));
    for (const char* name : {"agent.log", "app.log"}) {
        struct stat st {};
        ASSERT_EQ(::stat((dir_ / name).c_str(), &st), 0) << name;
        // Masking with 0777 keeps only the permission bits, so 0600 means read/write for the owner
        // and nothing for group or others.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    EXPECT_NE(readFile(dir_ / "agent.log").find("INFO : "), std::string::npos);
    EXPECT_NE(readFile(dir_ / "agent.log").find("************* App start **************"),
              std::string::npos);
    // The app logger is ready once setMainStoreDir returns; its line format ("INFO: ") differs
    // from the agent log's ("INFO : ").
    appLogMessage(LogInfo, "from the user interface");
    EXPECT_NE(readFile(dir_ / "app.log").find("INFO: "), std::string::npos);
}

TEST_F(StoreDirectoryTest, ExistingAgentLogIsAppendedTo) {
    { std::ofstream(dir_ / "agent.log") << "earlier run\n"; }
    recordingMainHost host;
    ASSERT_EQ(codeOf(setMainStoreDir(dir_.string(), host)), 200);
    const std::string text = readFile(dir_ / "agent.log");
    // rfind with a start position of 0 can only match at index 0, so this is a starts-with check:
    // the earlier content stays first and the new run is written after it.
    EXPECT_EQ(text.rfind("earlier run\n", 0), 0u);
    EXPECT_NE(text.find("App start"), std::string::npos);
}

// With a missing directory the reply is 100, yet the agent log path is still passed to the host.
// No service is started, and the directory is not created.
TEST_F(StoreDirectoryTest, MissingDirectoryGives100StartsNothingAndCreatesNothing) {
    recordingMainHost host;
    const fs::path missing = dir_ / "absent";
    EXPECT_EQ(codeOf(setMainStoreDir(missing.string(), host)), 100);
    EXPECT_EQ(host.sdk_path, (missing / "agent.log").string());
    EXPECT_TRUE(host.calls.empty());
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(StoreDirectoryTest, UnwritableAppLogGives100AndKeepsAgentLogPath) {
    // A directory named app.log makes opening the app log fail.
    fs::create_directory(dir_ / "app.log");  // a directory cannot be opened as the log
    recordingMainHost host;
    // Both paths were handed over but no service started, so the app log is opened, and can fail,
    // before the listener or any other service starts.
    EXPECT_EQ(codeOf(setMainStoreDir(dir_.string(), host)), 100);
    EXPECT_EQ(host.sdk_path, (dir_ / "agent.log").string());
    EXPECT_EQ(host.app_path, (dir_ / "app.log").string());
    EXPECT_TRUE(host.calls.empty());
}

// Unlike a log failure, a failed loopback listener still lets the later services start in the same
// order; only the reply code turns to 100.
TEST_F(StoreDirectoryTest, NoLoopbackPortGives100ButTheRestIsSetUp) {
    recordingMainHost host;
    host.listener_opens = false;
    EXPECT_EQ(codeOf(setMainStoreDir(dir_.string(), host)), 100);
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"listen", "MainStoreUpdate", "pump", "reporter"}));
    EXPECT_TRUE(fs::exists(dir_ / "agent.log"));
}

// The helper path opens only agent.log, connects to the given port, then fires
// ExtensionStoreUpdate, in that order.
TEST_F(StoreDirectoryTest, HelperOpensOnlyAgentLogAndConnects) {
    recordingExtensionHost host;
    EXPECT_EQ(codeOf(setExtensionStoreDir(dir_.string(), 42819, host)), 200);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"connect 42819", "ExtensionStoreUpdate"}));
    EXPECT_TRUE(fs::exists(dir_ / "agent.log"));
    EXPECT_FALSE(fs::exists(dir_ / "app.log"));
}

// The helper answers 200 and still connects even when its directory is missing, and it does not
// create the directory.
TEST_F(StoreDirectoryTest, HelperWithoutItsDirectoryStillAnswers200) {
    recordingExtensionHost host;
    const fs::path missing = dir_ / "absent";
    EXPECT_EQ(codeOf(setExtensionStoreDir(missing.string(), 42819, host)), 200);
    EXPECT_EQ(host.sdk_path, (missing / "agent.log").string());
    EXPECT_EQ(host.calls, (std::vector<std::string>{"connect 42819", "ExtensionStoreUpdate"}));
    EXPECT_FALSE(fs::exists(missing));
}

// Both programs' logs stop at the same cap: the desktop program's (any local
// user can make it log) and the helper's (a statistics block every 10 s while
// connected, and nothing uploads it). Each file here is one old line short of
// its cap when the program starts; what the run logs then cuts it back to its
// newest lines.
TEST_F(StoreDirectoryTest, EveryLogFileStaysWithinItsCap) {
    // `name` labels the case in SCOPED_TRACE, `helper` chooses which setup call runs, and `file`
    // is the log that is prefilled and then checked.
    struct logCase {
        const char* name;
        bool helper;
        const char* file;
    };
    const logCase cases[] = {{"desktop agent.log", false, "agent.log"},
                             {"desktop app.log", false, "app.log"},
                             {"helper agent.log", true, "agent.log"}};
    // 99 characters plus the newline makes every old line exactly 100 bytes.
    const std::string oldLine(99, 'o');
    for (const logCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from closed loggers and a fresh directory, so the file and the open
        // logger from the previous case cannot carry over.
        resetFileLoggers();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const fs::path path = dir_ / c.file;
        {
            std::ofstream out(path);
            // Lines are written while written + 200 < cap. With a cap of 1000 this writes at
            // written = 0 through 700, giving eight lines (800 bytes), so the file starts below
            // its cap and only the run's own logging can push it over.
            for (std::uint64_t written = 0; written + 200 < kLogFileCap; written += 100)
                out << oldLine << '\n';
        }
        if (c.helper) {
            recordingExtensionHost host;
            setExtensionStoreDir(dir_.string(), 42819, host);
        } else {
            recordingMainHost host;
            setMainStoreDir(dir_.string(), host);
        }
        // Twenty new lines push the file past the cap. Lines for app.log go through appLogMessage,
        // and every agent.log, desktop or helper, goes through logMessage.
        for (int i = 0; i < 20; ++i) {
            const std::string line = "newest line " + std::to_string(i);
            if (std::string(c.file) == "app.log")
                appLogMessage(LogInfo, line);
            else
                logMessage(LogInfo, line);
        }
        const std::uint64_t size = fs::file_size(path);
        EXPECT_LE(size, kLogFileCap);
        // The 4096-byte slack over half the cap allows for the lines written after the cut while
        // still proving that the older half was dropped.
        EXPECT_LE(size, kLogFileCap / 2 + 4096);  // cut to its newest half
        const std::string text = readFile(path);
        EXPECT_NE(text.find("Log: older lines removed"), std::string::npos);
        EXPECT_NE(text.find("newest line 19\n"), std::string::npos);
        struct stat st {};
        // The file's mode is checked again because cutting the file must leave it owner-only.
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

}  // namespace
}  // namespace mirel
