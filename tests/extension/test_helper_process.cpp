// The VelmoraTunnel program itself before any tunnel exists: what reaches its
// status channel, how it ends on signals while it waits, which privileges it keeps.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "extension/helper_privileges.h"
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
    // Without `ownLogDir` the helper is given no --log-dir of the test's.
    explicit HelperChild(std::vector<std::string> environment = {},
                         std::vector<std::string> arguments = {}, bool ownLogDir = true) {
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
        std::vector<std::string> args{VELMORA_TUNNEL};
        if (ownLogDir)
            args.insert(args.end(), {"--log-dir", logDir_});
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.insert(env.end(), environment.begin(), environment.end());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid_, VELMORA_TUNNEL, &actions, nullptr, argv.data(), envp.data()),
                  0);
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
    HelperChild child({"VELMORA_TIMINGS=" + timings});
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

// Whatever the JSON library refuses in the start options ends in one "failed"
// line and exit status 2, never in an exception that aborts the helper.
TEST(HelperProcess, OptionsTheJsonReaderRefusesEndInAFailedLine) {
    for (const char* options :
         {"{\"a\":1e400}\n", "{\"a\":2.5e308}\n", "{\"a\":-1e309}\n", "{\"a\":\"\xff\"}\n",
          "{\"a\":01}\n", "{\"a\":1} x\n",
          "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\n"}) {
        HelperChild child;
        child.write(options);
        const auto status = child.waitExit(20s);
        ASSERT_TRUE(status.has_value()) << options;
        EXPECT_EQ(*status, 2) << options;
        const auto out = lines(child.output());
        ASSERT_EQ(out.size(), 1u) << options;
        const auto line = platform::TunnelStatusLine::parse(out[0]);
        ASSERT_TRUE(line) << out[0];
        EXPECT_EQ(line->kind, platform::TunnelStatusLine::Kind::Failed) << options;
    }
}

// What a member writes reaches the system log and the status channel as one
// line without control bytes: a line break or an escape sequence in an argument
// forges no log line and steers no terminal.
TEST(HelperProcess, MemberTextReachesTheLogAsOneShownLine) {
    const std::string forged =
        "--x\nVelmoraTunnel[1]: tunnel up\x1b[2J\x1b]0;owned\x07\xc2\x85VelmoraTunnel[1]: "
        "up\xc2\x9b[2J";
    HelperChild child({}, {forged});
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
    HelperChild timed({"VELMORA_TIMINGS=/nowhere/" + forged}, {"--x"});
    ASSERT_TRUE(timed.waitExit(20s).has_value());
    EXPECT_NE(timed.errorOutput().find("Timings: cannot read /nowhere/--x?VelmoraTunnel"),
              std::string::npos)
        << timed.errorOutput();
    for (const std::string& text : {timed.errorOutput(), timed.output()})
        EXPECT_FALSE(test::holdsControlCharacter(text, true)) << text;
}

// Every refusal of an argument or of the environment says "failed" on the
// status channel (the desktop program learns why from it alone), and neither
// channel shows a control character of what the member gave.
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
        {"a relative log folder", {}, {"--log-dir", "log"}, "--log-dir"},
        {"a relative log folder in the environment",
         {"VELMORA_TUNNEL_LOG_DIR=log"},
         {},
         "VELMORA_TUNNEL_LOG_DIR"},
    };
    for (const auto& [what, environment, arguments, said] : cases) {
        SCOPED_TRACE(what);
        // The test's own log folder, unless the case's environment names one.
        HelperChild child(environment, arguments, environment.empty());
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
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env", "-i", "HOME=" + home,
         "XDG_RUNTIME_DIR=" + shared, VELMORA_TUNNEL, "--restore-dns"});
    EXPECT_EQ(restored.status, 0) << restored.output;
    EXPECT_TRUE(std::filesystem::is_empty(taken));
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
