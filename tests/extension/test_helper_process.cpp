// The VelmoraTunnel program itself before any tunnel exists: what reaches its
// status channel, how it ends on signals while it waits, which privileges it keeps.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "extension/helper_privileges.h"
#include "extension/helper_run_guard.h"
#include "mirel/base/unique_fd.h"
#include "platform/tunnel/tunnel_status_line.h"
#include "tests/support/control_characters.h"
#include "tests/support/netns.h"

extern char** environ;

namespace mirel::extension {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// VelmoraTunnel as a child with pipes on its standard input and output; its
// standard error goes to a file beside its log folder. Killed at the end of the
// scope if still running.
class HelperChild {
  public:
    struct Run {
        std::vector<std::string> environment;  // added to the test's own
        std::vector<std::string> arguments;
        bool ownLogDir = true;  // --log-dir, a folder of the test's, before `arguments`
        // What runs the helper (setpriv, env), its path last; empty: the helper itself.
        std::vector<std::string> launcher;
        // As root, in a network namespace of its own (unshare --net, gone with
        // it): the one-helper guard of another test's helper never answers.
        bool ownNamespace = true;
    };

    HelperChild() : HelperChild(Run{}) {}
    explicit HelperChild(Run run) {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        stdin_.reset(in[1]);
        stdout_.reset(out[0]);
        logDir_ = ::testing::TempDir() + "helper-process-" + std::to_string(::getpid()) + "-" +
                  std::to_string(counter()++);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        errorFile_ = logDir_ + ".stderr";
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> args;
        if (run.ownNamespace && ::geteuid() == 0)
            args = {"unshare", "--net"};
        args.insert(args.end(), run.launcher.begin(), run.launcher.end());
        args.push_back(VELMORA_TUNNEL);
        if (run.ownLogDir)
            args.insert(args.end(), {"--log-dir", logDir_});
        args.insert(args.end(), run.arguments.begin(), run.arguments.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.insert(env.end(), run.environment.begin(), run.environment.end());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // Each launcher execs the next: the pid is the helper's once it runs.
        EXPECT_EQ(::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
    }
    ~HelperChild() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::filesystem::remove_all(logDir_);
        std::filesystem::remove(errorFile_);
    }

    pid_t pid() const { return pid_; }
    void write(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(stdin_.get(), text.data() + done, text.size() - done);
            if (n <= 0)
                return;  // the helper stopped reading
            done += static_cast<std::size_t>(n);
        }
    }
    // The exit status, or std::nullopt if it is still running after `limit`.
    std::optional<int> waitExit(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }
    // Everything the helper wrote to its standard output (after it ended).
    std::string output() {
        std::string text;
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(stdout_.get(), chunk, sizeof chunk)) > 0)
            text.append(chunk, static_cast<std::size_t>(n));
        return text;
    }
    // Its standard error: the copy of its system-log lines.
    std::string errorOutput() const {
        std::ifstream in(errorFile_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string procStatus() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    pid_t pid_ = -1;
    UniqueFd stdin_, stdout_;
    std::string logDir_, errorFile_;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Waits until the helper has set itself up (its handlers of SIGHUP, SIGINT and
// SIGTERM in place) and waits for its options.
bool waitingForOptions(const HelperChild& child) {
    constexpr unsigned long long kHandled =
        (1ull << (SIGHUP - 1)) | (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
    for (int i = 0; i < 500; ++i) {
        const std::string status = child.procStatus();
        const auto caught = capabilityMaskOf(status, "SigCgt");
        if (caught != ~0ull && (caught & kHandled) == kHandled &&
            status.find("State:\tS") != std::string::npos)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(HelperProcess, OversizedOptionsAreCalledTooLarge) {
    HelperChild child;
    std::string options = "{\"code\": 200, \"extra\": {\"pad\": \"";
    options.append(std::size_t{1} << 20, 'x');
    options += "\"}}\n";
    ::signal(SIGPIPE, SIG_IGN);  // the helper stops reading half-way
    std::thread writer([&] { child.write(options); });
    const auto status = child.waitExit(20s);
    writer.join();  // its write fails once the helper has gone
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 2);
    const auto out = lines(child.output());
    ASSERT_EQ(out.size(), 1u);
    const auto line = platform::TunnelStatusLine::parse(out[0]);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->kind, platform::TunnelStatusLine::Kind::Failed);
    EXPECT_NE(line->text.find("too large"), std::string::npos) << line->text;
}

// The core logs a line about the timing file when the library loads, before
// main() runs: it must not land on the status channel.
TEST(HelperProcess, OnlyStatusLinesReachTheStatusChannel) {
    const std::string timings =
        ::testing::TempDir() + "helper-timings-" + std::to_string(::getpid()) + ".json";
    std::ofstream(timings) << R"({"settleDelayMs": 10})";
    HelperChild child({.environment = {"VELMORA_TIMINGS=" + timings}});
    child.write("{\"code\": 200, \"extra\": {}}\n");
    const auto status = child.waitExit(20s);
    std::filesystem::remove(timings);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 2);
    const auto out = lines(child.output());
    ASSERT_FALSE(out.empty());
    for (const auto& line : out)
        EXPECT_TRUE(platform::TunnelStatusLine::parse(line)) << "not a status line: " << line;
}

// Whatever the JSON library refuses in the start options, and options that
// lack or spoil a value, end in one "failed" line and exit status 2, never in
// an exception that aborts the helper. They are bad options whether or not
// another helper runs in the namespace: as root, the test holds the namespace's
// one-helper guard meanwhile, which must not turn them into "start failed".
TEST(HelperProcess, OptionsTheJsonReaderRefusesEndInAFailedLine) {
    const auto judge = [](bool inTestsNamespace) {
        for (const char* options :
             {"{\"a\":1e400}\n", "{\"a\":2.5e308}\n", "{\"a\":-1e309}\n", "{\"a\":\"\xff\"}\n",
              "{\"a\":01}\n", "{\"a\":1} x\n",
              "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\n",
              "{\"code\": 200}\n",
              "{\"code\": 200, \"extra\": {\"tunnelIp\": \"10.1.2.3/40\"}}\n"}) {
            HelperChild child({.ownNamespace = !inTestsNamespace});
            child.write(options);
            const auto status = child.waitExit(20s);
            ASSERT_TRUE(status.has_value()) << options;
            EXPECT_EQ(*status, 2) << options << child.errorOutput();
            const auto out = lines(child.output());
            ASSERT_EQ(out.size(), 1u) << options;
            const auto line = platform::TunnelStatusLine::parse(out[0]);
            ASSERT_TRUE(line) << out[0];
            EXPECT_EQ(line->kind, platform::TunnelStatusLine::Kind::Failed) << options;
            EXPECT_EQ(line->text.rfind("bad start options: ", 0), 0u) << out[0];
        }
    };
    if (::geteuid() != 0)
        return judge(false);
    // Helpers started on a thread inside the namespace run in it.
    test::NetNamespace ns;
    ns.runInside([&] {
        const helperRunGuard held;
        ASSERT_EQ(held.state(), helperRunGuard::State::Held) << held.error();
        judge(true);
    });
}

// What a member writes reaches the system log and the status channel as one
// line without control bytes: a line break or an escape sequence in an argument
// forges no log line and steers no terminal.
TEST(HelperProcess, MemberTextReachesTheLogAsOneShownLine) {
    const std::string forged =
        "--x\nVelmoraTunnel[1]: tunnel up\x1b[2J\x1b]0;owned\x07\xc2\x85VelmoraTunnel[1]: "
        "up\xc2\x9b[2J";
    HelperChild child({.arguments = {forged}});
    const auto status = child.waitExit(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 2);
    const std::string log = child.errorOutput();
    EXPECT_NE(log.find("--x?VelmoraTunnel[1]: tunnel up?[2J?]0;owned??VelmoraTunnel[1]: up?[2J"),
              std::string::npos)
        << log;
    for (const std::string& text : {log, child.output()})
        EXPECT_FALSE(test::holdsControlCharacter(text, true)) << text;

    // The environment too: the timing file's name is quoted in the core's first lines.
    HelperChild timed(
        {.environment = {"VELMORA_TIMINGS=/nowhere/" + forged}, .arguments = {"--x"}});
    ASSERT_TRUE(timed.waitExit(20s).has_value());
    EXPECT_NE(timed.errorOutput().find("Timings: cannot read /nowhere/--x?VelmoraTunnel"),
              std::string::npos)
        << timed.errorOutput();
    for (const std::string& text : {timed.errorOutput(), timed.output()})
        EXPECT_FALSE(test::holdsControlCharacter(text, true)) << text;
}

// Every refusal of an argument or of the environment says "failed" on the
// status channel (the desktop program learns why from it alone), and neither
// channel shows a control character of what the member gave. The restore-only
// run, which the desktop program starts with the start's arguments, refuses
// them alike; as root and as a member (nobody).
TEST(HelperProcess, RefusedArgumentsAndEnvironmentSayFailed) {
    struct refusal {
        const char* what;
        std::vector<std::string> environment;
        std::vector<std::string> arguments;
        const char* said;
    };
    const refusal cases[] = {
        {"a relative DNS state folder", {}, {"--dns-state-dir", "state"}, "--dns-state-dir"},
        {"an unknown argument", {}, {"--x\xc2\x85", "1"}, "unknown argument"},
        {"an unknown argument alone", {}, {"--bogus"}, "unknown argument --bogus"},
        {"an option without its value", {}, {"--device-name"}, "missing value after --device-name"},
        {"a relative log folder", {}, {"--log-dir", "log"}, "--log-dir"},
        {"a relative log folder in the environment",
         {"VELMORA_TUNNEL_LOG_DIR=log"},
         {},
         "VELMORA_TUNNEL_LOG_DIR"},
    };
    const std::vector<std::string> asNobody{"setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups"};
    // Not as root, the test's own account is the member.
    std::vector<bool> members{false};
    if (::geteuid() == 0)
        members.push_back(true);
    for (const bool restore : {false, true}) {
        for (const bool member : members) {
            for (const auto& [what, environment, arguments, said] : cases) {
                SCOPED_TRACE(std::string(what) + (restore ? ", --restore-dns" : "") +
                             (member ? ", a member" : ""));
                std::vector<std::string> given = arguments;
                if (restore)
                    given.insert(given.begin(), "--restore-dns");
                // The test's own log folder, unless the case's environment names one.
                HelperChild child({.environment = environment,
                                   .arguments = given,
                                   .ownLogDir = environment.empty(),
                                   .launcher = member ? asNobody : std::vector<std::string>{}});
                const auto status = child.waitExit(20s);
                ASSERT_TRUE(status.has_value()) << "still running";
                EXPECT_EQ(*status, 2);
                const std::string output = child.output();
                const auto out = lines(output);
                ASSERT_EQ(out.size(), 1u) << output;
                const auto line = platform::TunnelStatusLine::parse(out[0]);
                ASSERT_TRUE(line) << out[0];
                EXPECT_EQ(line->kind, platform::TunnelStatusLine::Kind::Failed) << out[0];
                EXPECT_NE(line->text.find(said), std::string::npos) << out[0];
                for (const std::string& text : {child.errorOutput(), output})
                    EXPECT_FALSE(test::holdsControlCharacter(text, true)) << text;
            }
        }
    }
}

// SIGTERM, SIGINT and SIGHUP end the wait for the start options at once (not
// after the 30 s the wait may take), with a failed line and nothing changed.
TEST(HelperProcess, SignalsEndTheWaitForOptionsPromptly) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        HelperChild child;
        ASSERT_TRUE(waitingForOptions(child)) << sig;
        const auto sent = Clock::now();
        ::kill(child.pid(), sig);
        const auto status = child.waitExit(5s);
        ASSERT_TRUE(status.has_value()) << "still waiting after signal " << sig;
        EXPECT_LT(Clock::now() - sent, 2s) << sig;
        EXPECT_EQ(*status, 2) << sig;
        const auto out = lines(child.output());
        ASSERT_EQ(out.size(), 1u) << sig;
        const auto line = platform::TunnelStatusLine::parse(out[0]);
        ASSERT_TRUE(line) << out[0];
        EXPECT_EQ(line->kind, platform::TunnelStatusLine::Kind::Failed) << sig;
    }
}

// Root or not, the helper keeps CAP_NET_ADMIN alone effective, and the two
// capabilities of a resolv.conf change in its permitted set only; the bounding
// set holds no more, so nothing it could run would get more.
TEST(HelperProcess, KeepsOnlyTheNetworkAdministrationCapability) {
    MIREL_REQUIRE_ROOT();
    HelperChild child;
    ASSERT_TRUE(waitingForOptions(child));
    const std::string status = child.procStatus();
    const unsigned long long netAdmin = 1ull << CAP_NET_ADMIN;
    const unsigned long long kept = netAdmin | 1ull << CAP_DAC_OVERRIDE | 1ull << CAP_CHOWN;
    EXPECT_EQ(capabilityMaskOf(status, "CapEff"), netAdmin) << status;
    for (const char* set : {"CapPrm", "CapBnd"})
        EXPECT_EQ(capabilityMaskOf(status, set), kept) << set << "\n" << status;
    for (const char* set : {"CapInh", "CapAmb"})
        EXPECT_EQ(capabilityMaskOf(status, set), 0u) << set;
    EXPECT_NE(status.find("NoNewPrivs:\t1"), std::string::npos);
}

// A user without the install (here nobody) whose runtime folder is shared with
// other accounts keeps the run guard in a folder of their own instead: the
// guard's folder that another account made there first keeps nothing from
// running.
TEST(HelperProcess, AUsersRunGuardNeverLivesWhereOthersCanMakeItsFolder) {
    MIREL_REQUIRE_ROOT();
    std::string top = ::testing::TempDir() + "helper-guard-XXXXXX";
    ASSERT_TRUE(::mkdtemp(top.data()));
    struct cleanup {
        std::string top;
        ~cleanup() { std::filesystem::remove_all(top); }
    } done{top};
    const std::string shared = top + "/shared", home = top + "/home";
    ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    // Another account's folder where the guard's would go.
    const std::string taken = shared + "/velmora-tunnel";
    ASSERT_EQ(::mkdir(taken.c_str(), 0700), 0);
    ASSERT_EQ(::chown(taken.c_str(), 1, 1), 0);

    const auto restored = test::runProgram(
        {"unshare", "--net", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env",
         "-i", "HOME=" + home, "XDG_RUNTIME_DIR=" + shared, VELMORA_TUNNEL, "--restore-dns"});
    EXPECT_EQ(restored.status, 0) << restored.output;
    EXPECT_TRUE(std::filesystem::is_empty(taken));
}

// A restore-only run writes no log: it judges the log folder as a start does,
// and makes and narrows nothing there. Root's default folder is not made in a
// private /var/log; a named folder, or one in the environment, keeps its mode.
TEST(HelperProcess, ARestoreMakesAndChangesNoLogFolder) {
    MIREL_REQUIRE_ROOT();
    std::string top = ::testing::TempDir() + "helper-restore-log-XXXXXX";
    ASSERT_TRUE(::mkdtemp(top.data()));
    struct cleanup {
        std::string top;
        ~cleanup() { std::filesystem::remove_all(top); }
    } done{top};
    ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
    const std::string state = top + "/state", named = top + "/logs";
    ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(named.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(named.c_str(), 0755), 0);

    const std::vector<std::string> noLogDir{"-u", "VELMORA_TUNNEL_LOG_DIR"};
    const struct {
        const char* what;
        std::vector<std::string> environment, arguments;
    } cases[] = {
        {"root's default log folder", noLogDir, {}},
        {"--log-dir", noLogDir, {"--log-dir", named}},
        {"VELMORA_TUNNEL_LOG_DIR", {"VELMORA_TUNNEL_LOG_DIR=" + named}, {}},
    };
    for (const auto& [what, environment, arguments] : cases) {
        SCOPED_TRACE(what);
        // A private /var/log and network namespace: root's restore also clears
        // what a killed helper left in its namespace.
        std::vector<std::string> run{
            "unshare",
            "--mount",
            "--net",
            "sh",
            "-c",
            "mount -t tmpfs none /var/log && \"$@\"; status=$?; ls -A /var/log | sed "
            "'s/^/left in \\/var\\/log: /'; exit $status",
            "sh",
            "env"};
        run.insert(run.end(), environment.begin(), environment.end());
        for (const char* word : {VELMORA_TUNNEL, "--restore-dns", "--dns-state-dir"})
            run.push_back(word);
        run.push_back(state);
        run.insert(run.end(), arguments.begin(), arguments.end());
        const auto restored = test::runProgram(run);
        EXPECT_EQ(restored.status, 0) << restored.output;
        EXPECT_EQ(restored.output.find("left in /var/log"), std::string::npos) << restored.output;
        struct stat st {};
        ASSERT_EQ(::stat(named.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        EXPECT_TRUE(std::filesystem::is_empty(named));
    }
}

// Start options the helper reads whole; the start then fails once it sets up
// the tunnel (no access server is reachable from the test's namespace).
constexpr const char* kStartOptions =
    R"({"code": 200, "message": "Success", "extra": {"serverIp": "10.199.5.2", )"
    R"("tunnelIp": "10.1.2.3/24", "routeEntries": ["10.0.0.0/8"], "localPort": "42819", )"
    R"("linkToken": "secret-token"}})"
    "\n";

// A local account made with useradd (a unique name), removed with its home
// and its own group at the end.
class TestAccount {
  public:
    explicit TestAccount(std::string name) : name_(std::move(name)) {
        made_ = test::runProgram({"useradd", "-m", "-U", name_}).status == 0;
        if (const passwd* entry = made_ ? ::getpwnam(name_.c_str()) : nullptr) {
            uid_ = entry->pw_uid;
            gid_ = entry->pw_gid;
            home_ = entry->pw_dir;
        }
    }
    ~TestAccount() {
        if (made_)
            test::runProgram({"userdel", "-r", name_});
    }
    TestAccount(const TestAccount&) = delete;
    TestAccount& operator=(const TestAccount&) = delete;

    bool made() const { return !home_.empty(); }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    const std::string& name() const { return name_; }
    const std::string& home() const { return home_; }
    // Runs the helper as this account, with the environment a login gives it
    // and `variables`.
    std::vector<std::string> launcher(const std::vector<std::string>& variables) const {
        std::vector<std::string> args{"setpriv",
                                      "--reuid=" + std::to_string(uid_),
                                      "--regid=" + std::to_string(gid_),
                                      "--init-groups",
                                      "env",
                                      "-i",
                                      "HOME=" + home_,
                                      "USER=" + name_,
                                      "LOGNAME=" + name_,
                                      "PATH=/usr/local/bin:/usr/bin:/bin"};
        args.insert(args.end(), variables.begin(), variables.end());
        return args;
    }
    // Makes `path` a file, folder or link of this account's.
    void own(const std::string& path) const { EXPECT_EQ(::lchown(path.c_str(), uid_, gid_), 0); }

  private:
    std::string name_;
    bool made_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::string home_;
};

// Two accounts (a member of the helper's group and another user) and a folder
// of the test's, open to both, removed at the end.
class HelperLogFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        MIREL_REQUIRE_ROOT();
        ::signal(SIGPIPE, SIG_IGN);  // a refused start ends before it reads its options
        const std::string tag = std::to_string(::getpid());
        member_ = std::make_unique<TestAccount>("vlfm" + tag);
        other_ = std::make_unique<TestAccount>("vlfo" + tag);
        ASSERT_TRUE(member_->made() && other_->made());
        top_ = ::testing::TempDir() + "helper-log-folder-XXXXXX";
        ASSERT_TRUE(::mkdtemp(top_.data()));
        ASSERT_EQ(::chmod(top_.c_str(), 0755), 0);
    }
    void TearDown() override {
        if (!top_.empty())
            std::filesystem::remove_all(top_);
    }

    // What the start said: its exit status and its one status line.
    struct Ended {
        int status = -1;
        std::optional<platform::TunnelStatusLine> line;
        std::string log;  // standard error, the copy of the system log
    };
    Ended start(HelperChild::Run run) {
        HelperChild child(std::move(run));
        child.write(kStartOptions);
        Ended ended;
        const auto status = child.waitExit(30s);
        EXPECT_TRUE(status.has_value()) << "still running";
        ended.status = status.value_or(-1);
        const auto out = lines(child.output());
        if (!out.empty())
            ended.line = platform::TunnelStatusLine::parse(out.back());
        ended.log = child.errorOutput();
        return ended;
    }

    std::unique_ptr<TestAccount> member_, other_;
    std::string top_;
};

// Another user's folder as the log folder stops the start (status 2, a failed
// line naming the folder) before anything is opened there: the links that user
// planted in place of agent.log and nonce-floor are never written through. A
// member names it in the environment, root with --log-dir.
TEST_F(HelperLogFolder, AnotherUsersFolderIsNeitherUsedNorWrittenThrough) {
    // The other account's folder, open to everyone, with agent.log a link to a
    // file of the member's.
    const std::string open = top_ + "/open";
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    other_->own(open);
    const std::string victim = member_->home() + "/victim";
    std::ofstream(victim) << "mine\n";
    member_->own(victim);
    ASSERT_EQ(::symlink(victim.c_str(), (open + "/agent.log").c_str()), 0);
    other_->own(open + "/agent.log");
    // The other account's own log folder, with links to files root would make.
    const std::string logs = other_->home() + "/logs";
    ASSERT_EQ(::mkdir(logs.c_str(), 0700), 0);
    other_->own(logs);
    const std::string made = top_ + "/made-by-root", floor = top_ + "/floor-by-root";
    ASSERT_EQ(::symlink(made.c_str(), (logs + "/agent.log").c_str()), 0);
    ASSERT_EQ(::symlink(floor.c_str(), (logs + "/nonce-floor").c_str()), 0);
    other_->own(logs + "/agent.log");
    other_->own(logs + "/nonce-floor");

    struct {
        const char* who;
        HelperChild::Run run;
        std::string folder;
    } cases[] = {
        {"a member, in the environment",
         {.ownLogDir = false, .launcher = member_->launcher({"VELMORA_TUNNEL_LOG_DIR=" + open})},
         open},
        {"root, with --log-dir", {.arguments = {"--log-dir", logs}, .ownLogDir = false}, logs},
    };
    for (auto& [who, run, folder] : cases) {
        SCOPED_TRACE(who);
        const auto ended = start(std::move(run));
        EXPECT_EQ(ended.status, 2) << ended.log;
        ASSERT_TRUE(ended.line) << ended.log;
        EXPECT_EQ(ended.line->kind, platform::TunnelStatusLine::Kind::Failed);
        EXPECT_NE(ended.line->text.find(folder), std::string::npos) << ended.line->text;
        EXPECT_NE(ended.line->text.find("belongs to another user"), std::string::npos)
            << ended.line->text;
    }
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine\n");
    EXPECT_FALSE(std::filesystem::exists(made));
    EXPECT_FALSE(std::filesystem::exists(floor));
}

// What nothing can be made at is no one's to plant: with no home, a full or a
// read-only disk the helper runs without log files, as it did. A link that
// leads nowhere yet is something another account put there, and stops it.
TEST_F(HelperLogFolder, AFolderThatCannotBeMadeIsRunWithoutButALinkThereStopsTheStart) {
    const std::string closed = top_ + "/closed";  // root's: the member makes nothing in it
    ASSERT_EQ(::mkdir(closed.c_str(), 0755), 0);
    const std::string dangling = top_ + "/dangling";
    const std::string later = other_->home() + "/not-yet";
    ASSERT_EQ(::symlink(later.c_str(), dangling.c_str()), 0);
    other_->own(dangling);

    const auto without =
        start({.ownLogDir = false,
               .launcher = member_->launcher({"VELMORA_TUNNEL_LOG_DIR=" + closed + "/logs"})});
    EXPECT_EQ(without.status, 1) << without.log;  // on to the tunnel, which fails here
    ASSERT_TRUE(without.line) << without.log;
    EXPECT_EQ(without.line->text.find("log directory"), std::string::npos) << without.line->text;
    EXPECT_NE(without.log.find("running without log files"), std::string::npos) << without.log;
    EXPECT_FALSE(std::filesystem::exists(closed + "/logs"));

    // Slashes after its name make lstat(2) follow it: it is the link all the same.
    for (const std::string& named : {dangling, dangling + "/", dangling + "//"}) {
        SCOPED_TRACE(named);
        const auto planted = start({.arguments = {"--log-dir", named}, .ownLogDir = false});
        EXPECT_EQ(planted.status, 2) << planted.log;
        ASSERT_TRUE(planted.line) << planted.log;
        EXPECT_NE(planted.line->text.find("log directory: cannot inspect " + dangling),
                  std::string::npos)
            << planted.line->text;
    }
    EXPECT_FALSE(std::filesystem::exists(later));
}

// What the check must keep working: a folder of the user's own reached
// through a link (one the user made, pointing to a larger disk, say). The start
// gets past it, opens agent.log in the folder the link names and fails later,
// at the tunnel; the store directory's reply reaches the log on one line.
TEST_F(HelperLogFolder, AUsersOwnFolderIsTakenThroughALink) {
    const std::string rootReal = top_ + "/root-logs", rootLink = top_ + "/root-link";
    ASSERT_EQ(::mkdir(rootReal.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(rootReal.c_str(), rootLink.c_str()), 0);
    const std::string memberReal = member_->home() + "/big-disk-logs";
    const std::string memberLink = member_->home() + "/logs";
    ASSERT_EQ(::mkdir(memberReal.c_str(), 0755), 0);
    member_->own(memberReal);
    ASSERT_EQ(::symlink(memberReal.c_str(), memberLink.c_str()), 0);
    member_->own(memberLink);

    struct {
        const char* who;
        HelperChild::Run run;
        std::string real;
    } cases[] = {
        {"root", {.arguments = {"--log-dir", rootLink}, .ownLogDir = false}, rootReal},
        {"a member",
         {.ownLogDir = false,
          .launcher = member_->launcher({"VELMORA_TUNNEL_LOG_DIR=" + memberLink})},
         memberReal},
    };
    for (auto& [who, run, real] : cases) {
        SCOPED_TRACE(who);
        const auto ended = start(std::move(run));
        EXPECT_EQ(ended.status, 1) << ended.log;
        ASSERT_TRUE(ended.line) << ended.log;
        EXPECT_EQ(ended.line->kind, platform::TunnelStatusLine::Kind::Failed);
        EXPECT_EQ(ended.line->text.find("log directory"), std::string::npos) << ended.line->text;
        struct stat st {};
        ASSERT_EQ(::lstat((real + "/agent.log").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // Made owner-only as it was taken.
        ASSERT_EQ(::stat(real.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u);
        EXPECT_NE(ended.log.find(R"({"code": 200, "message": "Success"})"), std::string::npos)
            << ended.log;
        EXPECT_EQ(ended.log.find("{?"), std::string::npos) << ended.log;
    }
}

// What a folder of root's looks like, to tell that nothing was changed in it.
struct FolderLook {
    mode_t mode = 0;
    std::vector<std::string> names;
    bool operator==(const FolderLook&) const = default;
};
FolderLook lookAt(const std::string& folder) {
    FolderLook look;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0)
        look.mode = st.st_mode & 07777;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        look.names.push_back(entry.path().filename().string());
    std::sort(look.names.begin(), look.names.end());
    return look;
}

// Root's log folder reached through another account: a link that account
// planted in its own folder, naming a folder of root's, or a folder of root's
// in that account's folder, which it may rename and replace at any time; or a
// folder of root's that others may write in (/tmp, a shared group's), which
// made owner-only would be taken from them. The start, and the restore-only
// run with the same arguments, stop with status 2 and a failed line; the
// folder of root's keeps its mode and gets no file.
// A member is refused the same way a link of another account's to a folder of
// the member's.
TEST_F(HelperLogFolder, AFolderReachedThroughAnotherAccountIsNeitherChangedNorWritten) {
    const std::string bob = top_ + "/bob";
    ASSERT_EQ(::mkdir(bob.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(bob.c_str(), 0777), 0);
    other_->own(bob);
    const std::string target = top_ + "/roots";  // stands in for /etc
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    std::ofstream(target + "/passwd") << "root:x:0:0::/root:/bin/sh\n";
    const std::string link = bob + "/logs";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    other_->own(link);
    const std::string inBobs = bob + "/roots-folder";  // root's, in Bob's folder
    ASSERT_EQ(::mkdir(inBobs.c_str(), 0755), 0);
    const std::string memberTarget = member_->home() + "/member-logs";
    ASSERT_EQ(::mkdir(memberTarget.c_str(), 0755), 0);
    member_->own(memberTarget);
    const std::string memberLink = bob + "/member-logs";
    ASSERT_EQ(::symlink(memberTarget.c_str(), memberLink.c_str()), 0);
    other_->own(memberLink);
    // Bob's link in a folder every account may write, as /tmp.
    const std::string sticky = top_ + "/sticky";
    ASSERT_EQ(::mkdir(sticky.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    const std::string stickyLink = sticky + "/logs";
    ASSERT_EQ(::symlink(target.c_str(), stickyLink.c_str()), 0);
    other_->own(stickyLink);
    ASSERT_EQ(::mkdir((sticky + "/inner").c_str(), 0755), 0);
    // A folder of root's that a group holding the other account may write.
    const std::string shared = top_ + "/shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0775), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0775), 0);
    ASSERT_EQ(::chown(shared.c_str(), 0, other_->gid()), 0);

    struct {
        const char* who;
        HelperChild::Run run;
        std::string folder;  // the one whose look must not change
        std::string why;
    } cases[] = {
        {"root, through the other account's link in its folder",
         {.arguments = {"--log-dir", link}, .ownLogDir = false},
         target,
         bob + " belongs to another account"},
        {"root's restore-only run, through the same link",
         {.arguments = {"--restore-dns", "--log-dir", link}, .ownLogDir = false},
         target,
         bob + " belongs to another account"},
        {"root, through the other account's link in a sticky folder",
         {.arguments = {"--log-dir", stickyLink}, .ownLogDir = false},
         target,
         stickyLink + " is a symbolic link of another account"},
        {"root, a folder of root's in the other account's folder",
         {.arguments = {"--log-dir", inBobs}, .ownLogDir = false},
         inBobs,
         bob + " belongs to another account"},
        // Folders still to be made there are made nowhere.
        {"root, folders to be made below the other account's link",
         {.arguments = {"--log-dir", link + "/velmora/logs"}, .ownLogDir = false},
         target,
         bob + " belongs to another account"},
        {"root, folders to be made below the other account's link in a sticky folder",
         {.arguments = {"--log-dir", stickyLink + "/velmora"}, .ownLogDir = false},
         target,
         stickyLink + " is a symbolic link of another account"},
        {"a member, folders to be made below the other account's link",
         {.ownLogDir = false,
          .launcher = member_->launcher({"VELMORA_TUNNEL_LOG_DIR=" + memberLink + "/velmora"})},
         memberTarget,
         bob + " belongs to another account"},
        // Folders that others may write in: made owner-only, they would be
        // taken from them (root's --log-dir /tmp).
        {"root, a folder every account may write, as /tmp",
         {.arguments = {"--log-dir", sticky}, .ownLogDir = false},
         sticky,
         sticky + " may be written by every account"},
        {"root, the same folder named through a folder in it, .. and a slash",
         {.arguments = {"--log-dir", sticky + "/inner/../"}, .ownLogDir = false},
         sticky,
         sticky + " may be written by every account"},
        {"root, a folder of a group that holds the other account",
         {.arguments = {"--log-dir", shared}, .ownLogDir = false},
         shared,
         shared + " may be written by its group " + other_->name() +
             ", the primary group of the account " + other_->name()},
        {"a member, through the other account's link",
         {.ownLogDir = false,
          .launcher = member_->launcher({"VELMORA_TUNNEL_LOG_DIR=" + memberLink})},
         memberTarget,
         bob + " belongs to another account"},
    };
    for (auto& [who, run, folder, why] : cases) {
        SCOPED_TRACE(who);
        const FolderLook before = lookAt(folder);
        const auto ended = start(std::move(run));
        EXPECT_EQ(ended.status, 2) << ended.log;
        ASSERT_TRUE(ended.line) << ended.log;
        EXPECT_EQ(ended.line->kind, platform::TunnelStatusLine::Kind::Failed);
        EXPECT_EQ(ended.line->text.rfind("log directory: ", 0), 0u) << ended.line->text;
        EXPECT_NE(ended.line->text.find("is not a folder that only this user may change: " + why),
                  std::string::npos)
            << ended.line->text;
        EXPECT_EQ(lookAt(folder), before);
    }
}

// The checked folder renamed, and a link to a folder of root's put in its
// place, while the helper waits for its start options: every line of the start
// goes to the folder it opened, and the folder the link names gets none.
TEST_F(HelperLogFolder, AFolderSwappedDuringTheRunRedirectsNoLine) {
    const std::string logs = top_ + "/logs", moved = top_ + "/moved", target = top_ + "/roots";
    ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
    const FolderLook before = lookAt(target);
    HelperChild child({.arguments = {"--log-dir", logs}, .ownLogDir = false});
    ASSERT_TRUE(waitingForOptions(child));
    ASSERT_EQ(::rename(logs.c_str(), moved.c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), logs.c_str()), 0);
    child.write(kStartOptions);
    const auto status = child.waitExit(30s);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(*status, 1) << child.errorOutput();  // the tunnel fails here, past the log folder
    EXPECT_EQ(lookAt(target), before);
    std::ifstream in(moved + "/agent.log");
    const std::string log(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(log.find("Extension app: Communicate with main app is ready"), std::string::npos)
        << log;
}

// Arguments that name another account's folder, or one still to be made in
// it, are refused as a start refuses them, by the start and by the
// restore-only run alike: status 2 and a failed line that names the
// argument's folder.
TEST_F(HelperLogFolder, FoldersOfAnotherAccountAreRefusedArgumentsForEveryRun) {
    const std::string othersLogs = other_->home() + "/logs";
    ASSERT_EQ(::mkdir(othersLogs.c_str(), 0700), 0);
    other_->own(othersLogs);
    const std::string membersState = member_->home() + "/dns-state";
    ASSERT_EQ(::mkdir(membersState.c_str(), 0700), 0);
    member_->own(membersState);
    // A state folder still to be made in the member's home: the member may
    // make it first, with what a restore is to put back.
    const std::string toBeMade = member_->home() + "/velmora-state";
    // A link of the member's that leads nowhere yet, named with a slash after it.
    const std::string dangling = top_ + "/dangling";
    ASSERT_EQ(::symlink(toBeMade.c_str(), dangling.c_str()), 0);
    member_->own(dangling);
    const std::string notChangeable =
        " is not a folder that only this user may change: " + member_->home() +
        " belongs to another account";

    struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string line;
    } cases[] = {
        {"a start, another account's log folder",
         {"--log-dir", othersLogs},
         "log directory: " + othersLogs + " belongs to another user"},
        {"a restore, another account's log folder",
         {"--restore-dns", "--log-dir", othersLogs},
         "log directory: " + othersLogs + " belongs to another user"},
        {"a start, a member's DNS state folder",
         {"--dns-state-dir", membersState},
         "DNS state directory: " + membersState + " belongs to another user"},
        {"a restore, a member's DNS state folder",
         {"--restore-dns", "--dns-state-dir", membersState},
         "DNS state directory: " + membersState + " belongs to another user"},
        {"a start, a DNS state folder to be made in a member's",
         {"--dns-state-dir", toBeMade},
         "DNS state directory: " + toBeMade + notChangeable},
        {"a restore, a DNS state folder to be made in a member's",
         {"--restore-dns", "--dns-state-dir", toBeMade},
         "DNS state directory: " + toBeMade + notChangeable},
        {"a restore, a member's link that leads nowhere",
         {"--restore-dns", "--dns-state-dir", dangling + "/"},
         "DNS state directory: cannot inspect " + dangling + ": No such file or directory"},
    };
    // A refused run makes no log folder either.
    const std::string neverMade = top_ + "/refused-run-logs";
    for (auto& [what, arguments, line] : cases) {
        SCOPED_TRACE(what);
        if (std::find(arguments.begin(), arguments.end(), "--log-dir") == arguments.end())
            arguments.insert(arguments.end(), {"--log-dir", neverMade});
        const auto ended = start({.arguments = arguments});
        EXPECT_EQ(ended.status, 2) << ended.log;
        ASSERT_TRUE(ended.line) << ended.log;
        EXPECT_EQ(ended.line->kind, platform::TunnelStatusLine::Kind::Failed);
        EXPECT_EQ(ended.line->text, line);
    }
    EXPECT_TRUE(std::filesystem::is_empty(othersLogs));
    EXPECT_TRUE(std::filesystem::is_empty(membersState));
    EXPECT_FALSE(std::filesystem::exists(toBeMade));
    EXPECT_FALSE(std::filesystem::exists(neverMade));
}

// The install step: a group of its own, mode 0750 and the one capability on
// the installed file only.
TEST(HelperInstall, OnlyTheGroupRunsItAndOnlyItCarriesTheCapability) {
    MIREL_REQUIRE_ROOT();
    // A folder only root may change (the temporary folder is open to everyone).
    std::string prefix = "/run/helper-install-XXXXXX";
    ASSERT_TRUE(::mkdtemp(prefix.data()));
    std::string layer = "/run/helper-install-layer-XXXXXX";
    ASSERT_TRUE(::mkdtemp(layer.data()));
    const std::string groupName = "velmt" + std::to_string(::getpid());
    struct cleanup {
        std::string prefix, layer, groupName;
        ~cleanup() {
            std::filesystem::remove_all(prefix);
            std::filesystem::remove_all(layer);
            test::runProgram({"groupdel", groupName});
        }
    } done{prefix, layer, groupName};
    // The polkit rule and the list of installs in the helper's state folder go
    // to private layers that disappear with the step: the install is not
    // undone, and a later uninstall elsewhere must not count it as another.
    const auto result = test::runProgram(
        {"unshare", "--mount", "--propagation", "private", "bash", "-c",
         "[ ! -d /etc/polkit-1/rules.d ] || mount -t tmpfs tmpfs /etc/polkit-1/rules.d; "
         "layer=" +
             layer +
             " && mount -t tmpfs tmpfs \"$layer\" && mkdir \"$layer/u\" "
             "\"$layer/w\" && mount -t overlay overlay -o "
             "\"lowerdir=/var/lib,upperdir=$layer/u,workdir=$layer/w\" /var/lib || exit 1; exec "
             "bash \"$0\" \"$@\"",
         MIREL_SOURCE_DIR "/scripts/install-helper", "--prefix", prefix, "--group", groupName,
         VELMORA_TUNNEL});
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string installed = prefix + "/bin/VelmoraTunnel";
    struct stat st {};
    ASSERT_EQ(::stat(installed.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(st.st_uid, 0u);
    const struct group* made = ::getgrnam(groupName.c_str());
    ASSERT_NE(made, nullptr) << "group not made";
    EXPECT_EQ(st.st_gid, made->gr_gid);
    const auto caps = test::runProgram({"getcap", installed});
    EXPECT_NE(caps.output.find("cap_chown,cap_dac_override,cap_net_admin=p"), std::string::npos)
        << caps.output;
    EXPECT_EQ(::getxattr(VELMORA_TUNNEL, "security.capability", nullptr, 0), -1)
        << "the build's own copy must not carry the capability";
}

}  // namespace
}  // namespace mirel::extension
