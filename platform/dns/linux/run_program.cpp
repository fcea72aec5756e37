// Runs a program with an argument vector (never a shell) and a bounded wait.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "platform/dns/helper_dns_backend.h"

// Declared by hand so the child gets the caller's current environment unchanged.
extern char** environ;

namespace mirel::platform {

// Returns an empty string on success or a sentence naming the program and the failure. The child's
// stdin and stdout go to /dev/null and its stderr is inherited.
std::string runProgram(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
    if (args.empty())
        return "no program";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    // The pointers point into `args`, so they stay valid only while `args` lives. posix_spawn does
    // not write through them, which is why the const_cast is harmless.
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // A name holding a slash is run as given. A bare name such as "resolvectl" is searched for in
    // PATH.
    const bool path = args[0].find('/') != std::string::npos;
    const int rc = path ? ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ)
                        : ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return "cannot start " + args[0] + ": " + std::strerror(rc);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        // WNOHANG returns 0 while the child still runs. The loop polls this every 10 ms until the
        // deadline.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            return std::string("cannot wait for ") + args[0] + ": " + std::strerror(errno);
        // After SIGKILL, the blocking waitpid reaps the child so no zombie is left behind.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return args[0] + " did not finish in time";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    // For example, exit code 3 gives "prog failed (status 3)". A death by signal gives "prog
    // failed (killed)".
    return args[0] + " failed (" +
           (WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status)) : "killed") + ")";
}

}  // namespace mirel::platform
