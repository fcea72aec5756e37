// The periodic tasks of a controller connection and the connection stop:
// tick timing with shortened periods, stop winning over a tick, tasks bound to
// their own connection, and the log upload.
#include <unistd.h>
#include <cstdio>
#include <functional>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "tests/controller/controller_test_support.h"

#include "mirel/base/logger.h"
#include "mirel/model/cloud_holders.h"
#include "mirel/shipping/log_upload_tick.h"

namespace mirel::test {
namespace {

// Reads the whole file into one string, so a test can compare exact contents.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream is closed at the end of the statement, so the file is complete before the
// next line reads it.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text;
}

// The process id in the name keeps test processes that run side by side from sharing files in the
// common temp directory.
std::string tempPath(const std::string& name) {
    return ::testing::TempDir() + "ctasks_" + std::to_string(::getpid()) + "_" + name;
}

// Object storage stand-in: records uploads (kind and the file's content at
// upload time) and fails the kinds it is told to.
class FakeKesto : public kestoHolder {
  public:
    std::string start() override { return {}; }
    bool hasClient() const override { return hasClient_; }
    // The file is read under the lock at upload time, so the record holds what the tick shipped
    // and not what the file holds later. duringUpload runs after that read, so a test can change
    // the file between the read and the upload's return; kinds listed in failKinds return an
    // error.
    std::string uploadFile(const std::string& path, const std::string& kind) override {
        std::lock_guard lock(mutex_);
        uploads.emplace_back(kind, readFile(path));
        if (duringUpload)
            duringUpload(kind);
        return failKinds.count(kind) ? "scripted failure" : "";
    }
    void recordLoginInfo() override {}
    bool shutdown(std::chrono::milliseconds) override { return true; }

    std::atomic<bool> hasClient_{true};
    std::set<std::string> failKinds;
    std::function<void(const std::string& kind)> duringUpload;
    // Pairs of (kind, content) in call order; tests read them under mutex_ because tasks may still
    // be running.
    std::vector<std::pair<std::string, std::string>> uploads;
    std::mutex mutex_;
};

// The agent's side of the tasks: sends through real request builders and
// records when each task worked and on which connection.
class TestHooks : public connectionTaskHooks {
  public:
    struct Call {
        std::string task;
        Clock::time_point at;
        const ControllerConnection* conn;
    };

    // The call is recorded before sending, so its time is the tick time. With stopFromHeartbeat
    // the task stops its own connection before it sends, which the stop-from-own-task test relies
    // on.
    std::string heartBeat(ControllerConnection& c) override {
        record("heartbeat", c);
        if (stopFromHeartbeat)
            c.stop();
        return requests.heartBeat(&c);
    }
    // While blockSts is set, the call waits here until release(), which keeps the task inside its
    // work so a test can stop the connection meanwhile; stsReturned counts only calls that got
    // past the wait and sent.
    std::string requestStsInfo(ControllerConnection& c) override {
        record("sts", c);
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return !blockSts; });
        }
        std::string error = requests.requestStsInfo(&c, device);
        ++stsReturned;
        return error;
    }
    std::string requestPullCipherSpec(ControllerConnection& c) override {
        record("key", c);
        return requests.requestPullCipherSpec(&c, device);
    }
    // Runs the real upload tick against the fake storage and the two test log files.
    void uploadLogFiles() override { mirel::uploadLogFiles(&kesto, sdkPath, appPath); }

    std::vector<Call> calls(const std::string& task = {}) const {
        std::lock_guard lock(mutex_);
        std::vector<Call> out;
        for (auto& c : calls_)
            if (task.empty() || c.task == task)
                out.push_back(c);
        return out;
    }
    bool waitForCalls(const std::string& task, std::size_t n, std::chrono::milliseconds t) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, t, [&] {
            std::size_t k = 0;
            for (auto& c : calls_) k += c.task == task;
            return k >= n;
        });
    }
    void release() {
        std::lock_guard lock(mutex_);
        blockSts = false;
        cv_.notify_all();
    }

    controllerRequests requests;
    deviceRecord device{"sn-1", "mac", "2.2.3", "macOS"};
    FakeKesto kesto;
    std::string sdkPath, appPath;
    bool blockSts = false;  // guarded by mutex_ once tasks run
    std::atomic<bool> stopFromHeartbeat{false};
    std::atomic<int> stsReturned{0};  // STS work calls that have finished

  private:
    void record(const char* task, ControllerConnection& c) {
        std::lock_guard lock(mutex_);
        calls_.push_back({task, Clock::now(), &c});
        cv_.notify_all();
    }
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Call> calls_;
};

class ConnectionTasks : public SimFixture {
  protected:
    // These periods are short enough for several ticks to fit in a few seconds.
    controllerSettings shortPeriods() {
        auto s = testSettings();
        s.heartbeatPeriod = 300ms;
        s.stsRefreshPeriod = 200ms;
        s.keyPullPeriod = 350ms;
        s.logUploadPeriod = 250ms;
        return s;
    }
    std::shared_ptr<TestHooks> hooks_ = std::make_shared<TestHooks>();
};

// With a 300 ms period, tick k+1 may not come before (k+1)*300 ms minus 30 ms of slack: for
// example, the third tick at 870 ms or later after start.
TEST_F(ConnectionTasks, HeartbeatFirstTicksOnePeriodAfterStartThenEveryPeriod) {
    auto conn = connect(shortPeriods());
    const auto start = Clock::now();
    ASSERT_TRUE(conn->startHeartbeat(hooks_));
    ASSERT_TRUE(hooks_->waitForCalls("heartbeat", 3, 10s));
    const auto calls = hooks_->calls("heartbeat");
    for (std::size_t k = 0; k < calls.size(); ++k)
        EXPECT_GE(calls[k].at - start, (k + 1) * 300ms - 30ms) << "tick " << k + 1;
    // The heartbeats reached the controller as 12-byte command-1 messages.
    ASSERT_TRUE(sim_->waitForMessages(3, 5s));
    // Only the heartbeat runs here, so every message the simulator holds must be a heartbeat.
    for (const auto& m : sim_->messages()) {
        EXPECT_EQ(m.command, 1);
        EXPECT_EQ(m.raw.size(), 12u);
    }
    conn->stop();
    // stop() has ended the reader and the heartbeat, so no task is left running.
    EXPECT_EQ(conn->runningTasks(), 0);
}

TEST_F(ConnectionTasks, EveryTaskKeepsItsOwnPeriod) {
    writeFile(hooks_->sdkPath = tempPath("agent.log"), "sdk lines\n");
    writeFile(hooks_->appPath = tempPath("app.log"), "app lines\n");
    auto conn = connect(shortPeriods());
    const auto start = Clock::now();
    ASSERT_TRUE(conn->startStsRefresh(hooks_));
    ASSERT_TRUE(conn->startKeyPull(hooks_));
    ASSERT_TRUE(conn->startLogUpload(hooks_));
    ASSERT_TRUE(hooks_->waitForCalls("sts", 2, 10s));
    ASSERT_TRUE(hooks_->waitForCalls("key", 2, 10s));
    conn->stop();
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(conn->runningTasks(), 0);
    for (auto [task, period] : {std::pair{"sts", 200ms}, std::pair{"key", 350ms}}) {
        const auto calls = hooks_->calls(task);
        // At most elapsed/period+1 ticks fit into the run: for example, 800 ms with the 200 ms STS
        // period allows 5. The lower bound is the same as in the heartbeat test.
        EXPECT_LE(calls.size(), elapsed / period + 1) << task;
        for (std::size_t k = 0; k < calls.size(); ++k)
            EXPECT_GE(calls[k].at - start, (k + 1) * period - 30ms) << task << " tick " << k + 1;
    }
    // The uploads ran on their own ticks and emptied both files.
    std::lock_guard lock(hooks_->kesto.mutex_);
    // The first two uploads are the agent log and then the app log, each with the file's content
    // at upload time; after each upload succeeds, the tick empties that file.
    ASSERT_GE(hooks_->kesto.uploads.size(), 2u);
    EXPECT_EQ(hooks_->kesto.uploads[0],
              (std::pair<std::string, std::string>{"sdk", "sdk lines\n"}));
    EXPECT_EQ(hooks_->kesto.uploads[1],
              (std::pair<std::string, std::string>{"app", "app lines\n"}));
    EXPECT_EQ(readFile(hooks_->sdkPath), "");
    EXPECT_EQ(readFile(hooks_->appPath), "");
    std::remove(hooks_->sdkPath.c_str());
    std::remove(hooks_->appPath.c_str());
}

TEST_F(ConnectionTasks, StopWaitsForWorkInProgressAndWinsOverThePendingTick) {
    auto settings = shortPeriods();
    // A 100 ms period makes the next tick overdue during the 400 ms wait below.
    settings.stsRefreshPeriod = 100ms;
    auto conn = connect(settings);
    // This is set before the task starts, so the first STS work blocks in the hook.
    hooks_->blockSts = true;
    ASSERT_TRUE(conn->startStsRefresh(hooks_));
    ASSERT_TRUE(hooks_->waitForCalls("sts", 1, 5s));
    std::atomic<bool> returned{false};
    std::atomic<int> stsDoneWhenStopReturned{-1};
    std::thread stopper([&] {
        conn->stop();
        // Read right after stop returns: a value of 1 means the blocked work had finished first.
        stsDoneWhenStopReturned = hooks_->stsReturned.load();
        returned = true;
    });
    while (!conn->stopped()) std::this_thread::sleep_for(5ms);
    // The next tick is overdue and the stop is closed: both are pending when
    // the work returns. The stop must win, and it must have waited.
    std::this_thread::sleep_for(400ms);
    // Still false after 400 ms, because stop is waiting for the blocked work.
    EXPECT_FALSE(returned);
    hooks_->release();
    stopper.join();
    EXPECT_TRUE(returned);
    // By order, not by time: the stop returned only after the work had.
    EXPECT_EQ(stsDoneWhenStopReturned, 1);
    // Exactly one STS call was made, so the overdue tick never ran after the work returned.
    EXPECT_EQ(hooks_->calls("sts").size(), 1u);
    EXPECT_EQ(conn->runningTasks(), 0);
}

TEST_F(ConnectionTasks, NoWorkStartsAfterStopReturns) {
    auto settings = shortPeriods();
    settings.heartbeatPeriod = 5ms;
    settings.stsRefreshPeriod = 7ms;
    settings.keyPullPeriod = 3ms;
    // Ten rounds stop after growing delays, from 0 to 45 ms, so the stop lands at different points
    // of the 3 to 7 ms ticks.
    for (int round = 0; round < 10; ++round) {
        hooks_ = std::make_shared<TestHooks>();
        auto conn = connect(settings);
        ASSERT_TRUE(conn->startHeartbeat(hooks_));
        ASSERT_TRUE(conn->startStsRefresh(hooks_));
        ASSERT_TRUE(conn->startKeyPull(hooks_));
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * round));
        const auto start = Clock::now();
        conn->stop();
        // The stop must finish within 2.5 s even while ticks are in flight.
        EXPECT_LT(Clock::now() - start, 2500ms);
        const auto stoppedAt = Clock::now();
        // Every task has ended (the positive sign), so none can start work
        // later; the pause gives a faulty one the chance to show anyway.
        EXPECT_EQ(conn->runningTasks(), 0);
        std::this_thread::sleep_for(30ms);
        // Every recorded call is stamped before the moment stop returned.
        for (const auto& c : hooks_->calls()) EXPECT_LT(c.at, stoppedAt) << c.task;
        // This round's connection is already stopped; dropping the fixture's reference lets it be
        // released when `conn` goes out of scope.
        conn_.reset();
    }
}

TEST_F(ConnectionTasks, TasksBelongToTheirOwnConnection) {
    auto settings = shortPeriods();
    settings.heartbeatPeriod = 50ms;
    auto first = connect(settings);
    ASSERT_TRUE(first->startHeartbeat(hooks_));
    ASSERT_TRUE(hooks_->waitForCalls("heartbeat", 2, 5s));
    // This stops the first connection; its heartbeat count is frozen in `before`.
    closeTlsConnection(first);
    const std::size_t before = hooks_->calls("heartbeat").size();
    auto second = connect(settings);
    ASSERT_NE(first, second);
    ASSERT_TRUE(second->startHeartbeat(hooks_));
    ASSERT_TRUE(hooks_->waitForCalls("heartbeat", before + 3, 5s));
    const auto calls = hooks_->calls("heartbeat");
    for (std::size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].conn, i < before ? first.get() : second.get()) << i;
    // The old connection refuses new tasks; a second stop is harmless.
    EXPECT_FALSE(first->startHeartbeat(hooks_));
    closeTlsConnection(first);
    // Heartbeats of the second connection arrived on the simulator's second connection.
    const auto last = sim_->messages().back();
    // Connection number 2 is the second connection the simulator accepted.
    EXPECT_EQ(last.connection, 2);
}

TEST_F(ConnectionTasks, StopWithoutAConnectionOrFromItsOwnTaskReturns) {
    closeTlsConnection(nullptr);  // the dial had failed: nothing to wait for, so it returns

    auto settings = shortPeriods();
    settings.heartbeatPeriod = 50ms;
    auto conn = connect(settings);
    hooks_->stopFromHeartbeat = true;
    ASSERT_TRUE(conn->startHeartbeat(hooks_));
    ASSERT_TRUE(hooks_->waitForCalls("heartbeat", 1, 5s));
    // Polls for up to 2 s (200 × 10 ms), because a stop from inside the heartbeat ends the tasks
    // with no outside caller waiting for them.
    for (int i = 0; i < 200 && conn->runningTasks() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(conn->runningTasks(), 0);  // reader and heartbeat both ended
    // A stop on a connection that has already stopped itself must still return.
    conn->stop();
}

// --- the upload tick itself

class LogUpload : public ::testing::Test {
  protected:
    void SetUp() override {
        writeFile(sdk_, "agent line\n");
        writeFile(app_, "app line\n");
        // The logger writes to log_, so the tests can search that file for the tick's log lines.
        initKestoLogger(LogDebug, LogFile::open(log_));
    }
    void TearDown() override {
        // The loggers are reset before their files are removed.
        resetFileLoggers();
        for (auto* p : {&sdk_, &app_, &log_}) std::remove(p->c_str());
    }
    std::string sdk_ = tempPath("u_agent.log"), app_ = tempPath("u_app.log"),
                log_ = tempPath("u_capture.log");
    FakeKesto kesto_;
};

TEST_F(LogUpload, WithoutAClientNothingIsUploadedAndNoTickLineWritten) {
    // A storage without a client and no storage at all both skip the tick: nothing is uploaded, no
    // tick line is written and the agent log stays as it was.
    kesto_.hasClient_ = false;
    uploadLogFiles(&kesto_, sdk_, app_);
    uploadLogFiles(nullptr, sdk_, app_);
    EXPECT_TRUE(kesto_.uploads.empty());
    EXPECT_EQ(readFile(log_).find("upload kesto client period"), std::string::npos);
    EXPECT_EQ(readFile(sdk_), "agent line\n");
}

TEST_F(LogUpload, AFailedAgentLogUploadKeepsItAndStillShipsAppLog) {
    // Only the sdk upload fails. The tick still uploads the app log second and empties the app
    // file, and it keeps the agent file for the next tick.
    kesto_.failKinds = {"sdk"};
    uploadLogFiles(&kesto_, sdk_, app_);
    ASSERT_EQ(kesto_.uploads.size(), 2u);
    EXPECT_EQ(kesto_.uploads[1].first, "app");
    const std::string log = readFile(log_);
    EXPECT_EQ(readFile(app_).find("app line"), std::string::npos);
    EXPECT_NE(readFile(sdk_).find("agent line"), std::string::npos);
    for (const char* line :
         {"Goroutine: continuousUploadKesto upload kesto client period",
          "Goroutine: continuousUploadKesto cannot send sdk log to kesto server due to -- scripted "
          "failure",
          "Goroutine: continuousUploadKesto successfully send app log to kesto server",
          "Goroutine: continuousUploadKesto successfully clean app log file"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(LogUpload, TruncationFailureIsLogged) {
    // The file shrinks while it is being uploaded: its shipped bytes are no longer there to remove.
    kesto_.duringUpload = [this](const std::string& kind) {
        if (kind == "sdk")
            writeFile(sdk_, "");
    };
    uploadLogFiles(&kesto_, sdk_, app_);
    EXPECT_NE(readFile(log_).find("Goroutine: continuousUploadKesto cannot clean sdk log file"),
              std::string::npos);
}

TEST_F(LogUpload, LinesWrittenDuringTheUploadStayForTheNextTick) {
    kesto_.duringUpload = [this](const std::string& kind) {
        if (kind == "sdk") {
            std::FILE* f = std::fopen(sdk_.c_str(), "a");
            std::fputs("written meanwhile\n", f);
            std::fclose(f);
        }
    };
    uploadLogFiles(&kesto_, sdk_, app_);
    // The upload shipped the content read before the append, and the appended line survives the
    // clean that follows.
    EXPECT_EQ(kesto_.uploads[0].second, "agent line\n");
    EXPECT_EQ(readFile(sdk_), "written meanwhile\n");
}

}  // namespace
}  // namespace mirel::test
