#include "mirel/base/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

class LoggerTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("mirel-logger-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        mirel::initLogger(3);
        mirel::resetFileLoggers();
    }
    void TearDown() override {
        mirel::resetFileLoggers();
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

}  // namespace

TEST(LogTime, IsUtcPlusEightWhateverTheProcessZone) {
    // 2020-03-03 13:05:09 UTC
    const sys_seconds when = sys_days{year{2020} / 3 / 3} + hours{13} + minutes{5} + seconds{9};
    ::setenv("TZ", "America/Los_Angeles", 1);
    ::tzset();
    EXPECT_EQ(mirel::formatLogTime(when), "2020/03/03 21:05:09");
    // Crosses midnight and a month end in UTC+8.
    const sys_seconds late = sys_days{year{2021} / 1 / 31} + hours{16} + minutes{0} + seconds{0};
    EXPECT_EQ(mirel::formatLogTime(late), "2021/02/01 00:00:00");
    ::unsetenv("TZ");
    ::tzset();
}

TEST_F(LoggerTest, LineFormatAndPrefixesPerLevel) {
    ::setenv("TZ", "Pacific/Honolulu", 1);
    ::tzset();
    testing::internal::CaptureStdout();
    const auto before = system_clock::now();
    mirel::logMessage(mirel::LogDebug, "FSM: one");
    mirel::logMessage(mirel::LogInfo, "API: two");
    mirel::logMessage(mirel::LogError, "Tun: three");
    mirel::logMessage(4, "never");
    mirel::logMessage(0, "never");
    const std::string out = testing::internal::GetCapturedStdout();
    ::unsetenv("TZ");
    ::tzset();

    const std::regex line(
        R"((DEBUG: |INFO : |ERROR: )(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}) (.*)\n)");
    std::vector<std::smatch> lines;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
         ++it)
        lines.push_back(*it);
    ASSERT_EQ(lines.size(), 3u) << out;
    EXPECT_EQ(lines[0][1], "DEBUG: ");
    EXPECT_EQ(lines[0][3], "FSM: one");
    EXPECT_EQ(lines[1][1], "INFO : ");
    EXPECT_EQ(lines[2][1], "ERROR: ");
    EXPECT_EQ(out.find("never"), std::string::npos);
    // The stamp is UTC+8 even though the process runs in Honolulu (UTC-10).
    const std::string stamp = lines[0][2];
    EXPECT_TRUE(stamp == mirel::formatLogTime(before) ||
                stamp == mirel::formatLogTime(before + seconds(1)))
        << stamp;
}

TEST_F(LoggerTest, AgentLogGetsLinesOnlyOnceItsSetExists) {
    const auto path = dir_ / "agent.log";
    testing::internal::CaptureStdout();
    mirel::logMessage(mirel::LogInfo, "before store directory");
    auto file = mirel::LogFile::open(path.string());
    ASSERT_TRUE(file);
    mirel::initKestoLogger(3, file);
    mirel::logMessage(mirel::LogInfo, "after store directory");
    mirel::logMessage(mirel::LogInfo, "ends with a line feed\n");
    const std::string out = testing::internal::GetCapturedStdout();

    const std::string log = readFile(path);
    EXPECT_EQ(log.find("before store directory"), std::string::npos);
    EXPECT_NE(log.find("INFO : "), std::string::npos);
    EXPECT_NE(log.find(" after store directory\n"), std::string::npos);
    EXPECT_NE(log.find("ends with a line feed\n\n"), std::string::npos);
    EXPECT_NE(out.find("before store directory"), std::string::npos);

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST_F(LoggerTest, AppLogHasItsOwnInfoPrefixAndNoStdoutCopy) {
    const auto path = dir_ / "app.log";
    mirel::appLogMessage(mirel::LogInfo, "dropped: no app log yet");
    mirel::initAppLogger(3, mirel::LogFile::open(path.string()));
    testing::internal::CaptureStdout();
    mirel::appLogMessage(mirel::LogInfo, "window shown");
    mirel::appLogMessage(mirel::LogDebug, R"({"password": "hunter2"})");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string log = readFile(path);
    EXPECT_EQ(out, "");
    EXPECT_EQ(log.rfind("INFO: ", 0), 0u) << log;
    EXPECT_EQ(log.find("dropped"), std::string::npos);
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
}

TEST_F(LoggerTest, GateLevelsDiscardLowerLevels) {
    const auto path = dir_ / "agent.log";
    struct Case {
        int gate;
        const char* expected;  // which of E, I, D get through
    } cases[] = {{3, "EID"}, {2, "EI"}, {1, "E"}, {0, ""}, {-1, ""}};
    for (const auto& c : cases) {
        fs::remove(path);
        mirel::initKestoLogger(c.gate, mirel::LogFile::open(path.string()));
        testing::internal::CaptureStdout();
        mirel::logMessage(mirel::LogError, "E");
        mirel::logMessage(mirel::LogInfo, "I");
        mirel::logMessage(mirel::LogDebug, "D");
        testing::internal::GetCapturedStdout();
        const std::string log = readFile(path);
        std::string got;
        for (char level : std::string("EID"))
            if (log.find(std::string(" ") + level + "\n") != std::string::npos)
                got += level;
        EXPECT_EQ(got, c.expected) << "gate " << c.gate;
    }
}

TEST_F(LoggerTest, SecretsNeverReachTheFile) {
    const auto path = dir_ / "agent.log";
    mirel::initKestoLogger(3, mirel::LogFile::open(path.string()));
    testing::internal::CaptureStdout();
    mirel::logMessage(mirel::LogDebug,
                      R"(client ==> server {"userName":"ann","password":"s3cret","sn":"x"})");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string log = readFile(path);
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    EXPECT_EQ(out.find("s3cret"), std::string::npos);
    EXPECT_NE(log.find(R"("sn":"x")"), std::string::npos);
}

// A caller passes a peer's text as it came: each of the three logs writes it as
// one line, the whole of it, every control character one '?', with the secrets
// masked; text that is already shown stays as it is.
TEST_F(LoggerTest, PeerTextIsOneWholeLineInEveryLog) {
    using namespace std::string_literals;
    const struct {
        const char* what;
        std::string message, shown;
    } cases[] = {
        {"a forged line", "dns \"10.9.9.9\nINFO : 2026/01/01 00:00:00 FORGED\" left out",
         "dns \"10.9.9.9?INFO : 2026/01/01 00:00:00 FORGED\" left out"},
        {"terminal escapes, C1 and a line separator",
         "x\x1b]0;owned\x07 \xc2\x9b"
         "2J \r\xe2\x80\xa8y",
         "x?]0;owned? ?2J ??y"},
        {"a NUL hides nothing after it", "entry \"10.9.0.5\0;rm -rf /\" refused"s,
         "entry \"10.9.0.5?;rm -rf /\" refused"},
        {"a secret beside a line break", "{\"note\": \"a\nb\", \"password\": \"s3cret\"}",
         "{\"note\": \"a?b\", \"password\": \"********\"}"},
        {"text shown before", "refused \"a?b\" (\xc3\xa9t\xc3\xa9)",
         "refused \"a?b\" (\xc3\xa9t\xc3\xa9)"},
    };
    mirel::initKestoLogger(3, mirel::LogFile::open((dir_ / "agent.log").string()));
    mirel::initAppLogger(3, mirel::LogFile::open((dir_ / "app.log").string()));
    for (const auto& c : cases) {
        fs::remove(dir_ / "agent.log");
        fs::remove(dir_ / "app.log");
        testing::internal::CaptureStdout();
        mirel::logMessage(mirel::LogInfo, c.message);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(mirel::appLogMessage(mirel::LogError, c.message));
        const std::string lines[] = {out, readFile(dir_ / "agent.log"), readFile(dir_ / "app.log")};
        for (const auto& line : lines) {
            EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << c.what << ": " << line;
            ASSERT_GE(line.size(), 28u) << c.what;
            EXPECT_EQ(line.substr(line.size() - c.shown.size() - 1), c.shown + "\n") << c.what;
        }
    }
}

// A link at the log file's path is never followed: not when the file is
// opened (the link's target is neither created nor grown), and not when the
// writer follows the path after the file was removed under it.
TEST_F(LoggerTest, ALinkAtThePathIsNeverFollowed) {
    const auto path = dir_ / "agent.log";
    const auto target = dir_ / "target";
    fs::create_symlink(target, path);
    errno = 0;
    EXPECT_FALSE(mirel::LogFile::open(path.string()));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(fs::exists(target));

    fs::remove(path);
    auto file = mirel::LogFile::open(path.string());
    ASSERT_TRUE(file);
    file->append("first\n");
    const auto held = dir_ / "held.log";
    fs::rename(path, held);  // removed from the path, still the writer's file
    std::ofstream(target) << "kept\n";
    fs::create_symlink(target, path);
    file->append("second\n");
    EXPECT_EQ(readFile(target), "kept\n");
    EXPECT_EQ(readFile(held), "first\nsecond\n");
}

// The folder a log file was opened in is the one its lines go to: renamed,
// with a link to another folder put at its path, the writer neither creates
// nor grows a file in that other folder, also where it follows its file after
// another writer removed it, and where a cut replaces it.
TEST_F(LoggerTest, LinesStayInTheFolderTheFileWasOpenedIn) {
    constexpr std::uint64_t kCap = 4096;
    const auto folder = dir_ / "logs", moved = dir_ / "moved", elsewhere = dir_ / "elsewhere";
    fs::create_directories(folder);
    fs::create_directories(elsewhere);
    auto file = mirel::LogFile::open(mirel::OpenFolder::open(folder.string()), "agent.log", kCap);
    ASSERT_TRUE(file);
    file->append("before the swap\n");
    fs::rename(folder, moved);
    fs::create_directory_symlink(elsewhere, folder);

    file->append("after the swap\n");
    fs::remove(moved / "agent.log");  // another writer's removal: the writer follows the name
    file->append("after the removal\n");
    for (int i = 0; i < 200; ++i)  // past the cap: cuts, each renamed over the name
        file->append("line " + std::to_string(i) + " of the flood\n");

    EXPECT_TRUE(fs::is_empty(elsewhere));
    std::istringstream text(readFile(moved / "agent.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "line 199 of the flood");
    EXPECT_TRUE(std::regex_match(lines.front(), std::regex(R"(ERROR: .* older lines removed .*)")))
        << lines.front();
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(moved)) ++entries;
    EXPECT_EQ(entries, 1u);  // no cut file left behind
}

// A file-size limit plays the full disk: the write of a long line stops part
// way. The cut line is taken back, the lines lost meanwhile are counted, and
// the first line written once there is room again says how many were lost.
TEST_F(LoggerTest, FullDiskLosesWholeLinesAndTheNextLineCountsThem) {
    const auto path = dir_ / "agent.log";
    auto file = mirel::LogFile::open(path.string());
    ASSERT_TRUE(file);
    file->append("first\n");
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = saved;
    tight.rlim_cur = fs::file_size(path) + 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    file->append(std::string(100, 'x') + "\n");  // 10 bytes fit, the rest do not
    file->append("second lost line\n");
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, oldHandler);
    file->append("after\n");

    std::istringstream lines(readFile(path));
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    ASSERT_EQ(got.size(), 3u) << readFile(path);
    EXPECT_EQ(got[0], "first");
    EXPECT_TRUE(std::regex_match(got[1], std::regex(R"(ERROR: \S+ \S+ Log: 2 lines lost .*)")))
        << got[1];
    EXPECT_EQ(got[2], "after");
}

// A file kept within a small cap, written line by line well past it: it never
// exceeds the cap, and each cut keeps the newest whole lines after one that
// says lines were removed. The cut file is owner-only like the first.
TEST_F(LoggerTest, FileStaysWithinItsCapKeepingTheNewestLines) {
    constexpr std::uint64_t kCap = 4096;
    const auto path = dir_ / "agent.log";
    // A cut that a killed process left half-done goes with the next open.
    std::ofstream(dir_ / "agent.log.cut-Ab12Cd") << std::string(3000, 'x');
    auto file = mirel::LogFile::open(path.string(), kCap);
    ASSERT_TRUE(file);
    std::uint64_t largest = 0;
    for (int i = 0; i < 1000; ++i) {
        file->append("line " + std::to_string(i) + " of the flood\n");
        largest = std::max<std::uint64_t>(largest, fs::file_size(path));
    }
    EXPECT_LE(largest, kCap);

    std::istringstream text(readFile(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(
        lines[0],
        std::regex(
            R"(ERROR: \S+ \S+ Log: older lines removed to keep this file within 4096 bytes)")))
        << lines[0];
    // Whole lines, in order, up to the last one written.
    const int first = std::stoi(lines[1].substr(5));
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], "line " + std::to_string(first + int(i) - 1) + " of the flood");
    EXPECT_EQ(lines.back(), "line 999 of the flood");

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nothing of any cut is left beside the log.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++entries;
    EXPECT_EQ(entries, 1u);
}

namespace {

std::vector<std::string> linesOf(const fs::path& path) {
    std::istringstream text(readFile(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

bool holds(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

// Two writers of one file, each with its own open file as two processes have:
// one cuts the file to its cap, then the other, still on the file it opened,
// writes a line. The line reaches the file at the path, and the lines written
// since the cut stay, whether the line fits within the cap of the replaced
// file (it would go into that file) or not (it would cut the replaced file and
// rename that over the newer one).
TEST_F(LoggerTest, AWriterBehindAnotherOnesCutLosesNoLine) {
    constexpr std::uint64_t kCap = 8192;
    struct Case {
        const char* name;
        std::size_t padding;  // of the late writer's line
    } cases[] = {{"line fits the replaced file", 0}, {"line overfills the replaced file", 150}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir_ / "agent.log";
        fs::remove(path);
        auto first = mirel::LogFile::open(path.string(), kCap);
        auto late = mirel::LogFile::open(path.string(), kCap);
        ASSERT_TRUE(first && late);
        for (int i = 0; fs::file_size(path) < kCap - 150; ++i)
            first->append("early " + std::to_string(i) + "\n");
        late->append("late before the cut\n");
        first->append(std::string(200, 'c') + "\n");  // cuts
        ASSERT_LT(fs::file_size(path), kCap / 2 + 400);
        for (int i = 0; i < 100; ++i)
            first->append("first after the cut " + std::to_string(i) + "\n");
        const std::string line = "late after the cut" + std::string(c.padding, '.');
        late->append(line + "\n");
        first->append("first at the end\n");

        const auto lines = linesOf(path);
        for (int i = 0; i < 100; ++i)
            EXPECT_TRUE(holds(lines, "first after the cut " + std::to_string(i))) << i;
        EXPECT_TRUE(holds(lines, line));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "first at the end");
    }
}

namespace {

// Whether a flock(2) request on the file `inode` waits now (/proc/locks lists
// a waiting request with "->").
bool someoneWaitsToLock(ino_t inode) {
    std::ifstream locks("/proc/locks");
    const std::string file = ":" + std::to_string(inode) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
            line.find(file) != std::string::npos)
            return true;
    return false;
}

}  // namespace

// Another writer holds a shared lock on the file and writes a line there while
// this writer's next line must cut the file. A writer that cut under a shared
// lock of its own would copy the file and rename the copy over it before that
// line arrives, losing it; the writer must wait for the lock instead, and its
// cut then keeps the other's line. The interleaving is forced: the other
// writes only once this one either waits for the lock or has cut.
TEST_F(LoggerTest, ACutWaitsForAWriterHoldingTheLock) {
    constexpr std::uint64_t kCap = 4096;
    const auto path = dir_ / "agent.log";
    auto file = mirel::LogFile::open(path.string(), kCap);
    ASSERT_TRUE(file);
    for (int i = 0; fs::file_size(path) < kCap - 100; ++i)
        file->append("before " + std::to_string(i) + "\n");

    const int other = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(other, 0);
    struct stat held {};
    ASSERT_EQ(::fstat(other, &held), 0);
    ASSERT_EQ(::flock(other, LOCK_SH), 0);
    std::atomic<bool> cut{false};
    std::thread writer([&] {
        file->append(std::string(200, 'c') + "\n");  // past the cap: cuts
        cut = true;
    });
    const auto deadline = steady_clock::now() + 20s;
    while (!cut && !someoneWaitsToLock(held.st_ino) && steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(cut) << "the file was cut while another writer held its lock";
    const std::string line = "the other writer's line\n";
    EXPECT_EQ(::write(other, line.data(), line.size()), ssize_t(line.size()));
    ::flock(other, LOCK_UN);
    ::close(other);
    writer.join();

    const auto lines = linesOf(path);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines.front().find(" Log: older lines removed"), std::string::npos) << lines.front();
    EXPECT_TRUE(holds(lines, "the other writer's line"));
    EXPECT_EQ(lines.back(), std::string(200, 'c'));
}

// Two processes write one capped file at the same time, each many times past
// its cap, then one last line each once both are through. A cut drops the
// oldest lines only: each writer's lines left in the file run without a gap
// up to its last one, both last lines are there, and no cut file is left beside.
TEST_F(LoggerTest, TwoProcessesWritingOneFileAcrossCutsLoseNoLine) {
    constexpr std::uint64_t kCap = 16384;
    constexpr int kLines = 4000;  // some 10 cuts per writer
    const auto path = dir_ / "agent.log";
    int start[2], through[2], last[2];
    ASSERT_EQ(::pipe(start), 0);
    ASSERT_EQ(::pipe(through), 0);
    ASSERT_EQ(::pipe(last), 0);
    std::vector<pid_t> writers;
    for (int w = 0; w < 2; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            auto file = mirel::LogFile::open(path.string(), kCap);
            char byte = 0;
            bool synced = ::read(start[0], &byte, 1) == 1;
            const std::string name = "writer " + std::to_string(w);
            for (int i = 0; file && i < kLines; ++i)
                file->append(name + " line " + std::to_string(i) + "\n");
            synced = synced && ::write(through[1], &byte, 1) == 1 && ::read(last[0], &byte, 1) == 1;
            if (file)
                file->append(name + " done\n");
            ::_exit(file && synced ? 0 : 1);
        }
        writers.push_back(pid);
    }
    char bytes[2] = {};
    ASSERT_EQ(::write(start[1], bytes, 2), 2);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(::read(through[0], bytes, 1), 1);
    ASSERT_EQ(::write(last[1], bytes, 2), 2);
    for (const pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int fd : {start[0], start[1], through[0], through[1], last[0], last[1]}) ::close(fd);

    const auto lines = linesOf(path);
    int next[2] = {-1, -1};
    std::size_t cuts = 0, done = 0;
    for (const auto& line : lines) {
        if (line.find(" Log: older lines removed") != std::string::npos) {
            ++cuts;
            continue;
        }
        if (line == "writer 0 done" || line == "writer 1 done") {
            ++done;
            continue;
        }
        int w = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "writer %d line %d", &w, &i), 2) << line;
        ASSERT_TRUE(w == 0 || w == 1) << line;
        if (next[w] >= 0)
            EXPECT_EQ(i, next[w]) << "a gap in the lines of writer " << w;
        next[w] = i + 1;
    }
    EXPECT_GE(cuts, 1u);
    EXPECT_EQ(done, 2u);
    for (int w = 0; w < 2; ++w)  // a writer done long before the other may be all cut
        EXPECT_TRUE(next[w] == -1 || next[w] == kLines) << "writer " << w << " ends at " << next[w];
    EXPECT_NE(next[0] + next[1], -2);
    EXPECT_LE(fs::file_size(path), kCap);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++entries;
    EXPECT_EQ(entries, 1u);
}
