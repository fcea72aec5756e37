#pragma once

// Network-namespace fixtures for end-to-end tests (header-only).
//
//   MIREL_REQUIRE_ROOT();                     // skip, or fail under CI=true
//   mirel::test::NetNamespace a, b;           // fresh namespaces, lo up, removed at scope end
//   mirel::test::connectVeth(a, "10.199.1.1/24", b, "10.199.1.2/24");
//   a.enablePingSockets();                    // ICMP datagram sockets for every group
//   a.runInside([&] { /* sockets made here live in a */ });
//   auto links = a.ipJson({"link", "show"});  // `ip -j -n <a> link show`
//
// External tools run with an argument vector (posix_spawnp), never a shell.
// Namespaces are named "mirelt-<pid>-<n>"; one left behind by a test process
// that died is removed by the next NetNamespace that is created.

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/root.h"

extern char** environ;

namespace mirel::test {

struct ProgramResult {
    int status = -1;     // exit status; -1 when it could not run or was killed
    std::string output;  // standard output and standard error together
};

// Runs argv[0] (looked up in PATH) with the given arguments and waits for it.
inline ProgramResult runProgram(const std::vector<std::string>& argv) {
    ProgramResult result;
    if (argv.empty())
        return result;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        result.output = std::string("cannot run ") + argv[0] + ": " + std::strerror(rc);
        return result;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n > 0)
            result.output.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

inline std::string joinArgs(const std::vector<std::string>& argv) {
    std::string text;
    for (const auto& arg : argv) text += (text.empty() ? "" : " ") + arg;
    return text;
}

// Runs the program and throws std::runtime_error with its output when it fails.
inline std::string runOrThrow(const std::vector<std::string>& argv) {
    auto result = runProgram(argv);
    if (result.status != 0)
        throw std::runtime_error("`" + joinArgs(argv) + "` failed: " + result.output);
    return result.output;
}

// Moves the calling thread into a network namespace and back at scope end.
// Threads started meanwhile inherit the namespace; sockets keep the namespace
// they were made in.
class EnterNetns {
  public:
    explicit EnterNetns(const std::string& netns_path) {
        original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = ::open(netns_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (original_ < 0 || target < 0 || ::setns(target, CLONE_NEWNET) != 0) {
            const std::string why = std::strerror(errno);
            if (target >= 0)
                ::close(target);
            if (original_ >= 0)
                ::close(original_);
            throw std::runtime_error("cannot enter " + netns_path + ": " + why);
        }
        ::close(target);
    }
    ~EnterNetns() {
        if (::setns(original_, CLONE_NEWNET) != 0)
            std::abort();  // never run on in the wrong namespace
        ::close(original_);
    }
    EnterNetns(const EnterNetns&) = delete;
    EnterNetns& operator=(const EnterNetns&) = delete;

  private:
    int original_ = -1;
};

// A fresh network namespace with its loopback up; deleted (with every device
// inside it) when the object goes, also when the test fails.
class NetNamespace {
  public:
    NetNamespace() {
        static std::atomic<int> counter{0};
        removeStaleNamespaces();
        name_ = "mirelt-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        runOrThrow({"ip", "netns", "add", name_});
        try {
            ip({"link", "set", "lo", "up"});
        } catch (...) {
            runProgram({"ip", "netns", "del", name_});
            throw;
        }
    }
    ~NetNamespace() { runProgram({"ip", "netns", "del", name_}); }
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    const std::string& name() const { return name_; }
    std::string path() const { return "/run/netns/" + name_; }

    // `ip -n <name> args...`; throws with the tool's output on failure.
    std::string ip(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{"ip", "-n", name_};
        argv.insert(argv.end(), args.begin(), args.end());
        return runOrThrow(argv);
    }
    // `ip -j -n <name> args...`, parsed.
    nlohmann::json ipJson(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{"ip", "-j", "-n", name_};
        argv.insert(argv.end(), args.begin(), args.end());
        auto result = runProgram(argv);
        if (result.status != 0)
            throw std::runtime_error("`" + joinArgs(argv) + "` failed: " + result.output);
        auto parsed = nlohmann::json::parse(result.output, nullptr, false);
        return parsed.is_discarded() ? nlohmann::json::array() : parsed;
    }
    // A program run inside the namespace (`ip netns exec <name> argv...`).
    ProgramResult exec(const std::vector<std::string>& argv) const {
        std::vector<std::string> full{"ip", "netns", "exec", name_};
        full.insert(full.end(), argv.begin(), argv.end());
        return runProgram(full);
    }
    // Lets every group open ICMP datagram sockets in this namespace.
    void enablePingSockets() const {
        auto result = exec({"sysctl", "-q", "-w", "net.ipv4.ping_group_range=0 2147483647"});
        if (result.status != 0)
            throw std::runtime_error("sysctl ping_group_range: " + result.output);
    }
    // Runs `fn` on a thread inside the namespace and waits for it. Exceptions
    // thrown by `fn` are rethrown here; gtest assertions inside `fn` count as usual.
    void runInside(const std::function<void()>& fn) const {
        std::exception_ptr failure;
        std::thread([&] {
            try {
                EnterNetns enter(path());
                fn();
            } catch (...) {
                failure = std::current_exception();
            }
        }).join();
        if (failure)
            std::rethrow_exception(failure);
    }

  private:
    // Namespaces of test processes that no longer exist.
    static void removeStaleNamespaces() {
        DIR* dir = ::opendir("/run/netns");
        if (!dir)
            return;
        std::vector<std::string> stale;
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.rfind("mirelt-", 0) != 0)
                continue;
            const long pid = std::strtol(name.c_str() + 7, nullptr, 10);
            if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                stale.push_back(name);
        }
        ::closedir(dir);
        for (const auto& name : stale) runProgram({"ip", "netns", "del", name});
    }

    std::string name_;
};

// A veth pair from `a` to `b`, each end with its address ("10.199.1.1/24")
// and up. Both ends disappear with their namespaces.
inline void connectVeth(const NetNamespace& a, const std::string& address_a, const NetNamespace& b,
                        const std::string& address_b, const std::string& name_a = "veth-a",
                        const std::string& name_b = "veth-b") {
    a.ip({"link", "add", name_a, "type", "veth", "peer", "name", name_b, "netns", b.name()});
    a.ip({"addr", "add", address_a, "dev", name_a});
    b.ip({"addr", "add", address_b, "dev", name_b});
    a.ip({"link", "set", name_a, "up"});
    b.ip({"link", "set", name_b, "up"});
}

}  // namespace mirel::test
