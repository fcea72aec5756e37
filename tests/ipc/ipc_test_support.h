/*
 * Test helpers for the loopback link, driven by hand from the test thread. rawClient connects to a
 * port and exchanges frames. It keeps partial reads in its own frame reader, so readFrame returns
 * whole frames however the bytes arrive, and closedWithin calls readFrame repeatedly until the
 * peer closes or time runs out. The recording sinks receive calls from the link's threads, guard
 * their lists with one mutex and hand out copies, so tests can poll them while calls keep coming.
 * fastSettings and sampleTunnelInfo supply shared inputs, and childProcess runs a program on pipes
 * and reads its output line by line.
 */
#pragma once

// Helpers shared by the loopback-link tests: a raw client that speaks frames
// by hand, recording sinks, and a child process with pipes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mirel/base/util.h"
#include "mirel/ipc/extension_app_link.h"
#include "mirel/ipc/loopback_socket.h"
#include "mirel/ipc/main_app_link.h"
#include "mirel/model/ipc_frame.h"
#include "tests/support/eventually.h"

namespace mirel::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A connection to the desktop side, driven by hand.
class rawClient {
  public:
    explicit rawClient(int port) {
        std::string error;
        // A failed connect leaves fd_ empty and drops the error text; connected() is the only sign
        // of it.
        fd_ = connectLoopback(port, error);
    }
    bool connected() const { return static_cast<bool>(fd_); }
    bool sendBytes(std::string_view bytes) {
        std::string error;
        // Any status other than Ok counts as a failed send.
        return writeAll(fd_.get(), bytes, nullptr, error) == ioStatus::Ok;
    }
    bool sendFrame(std::uint8_t type, std::string_view payload) {
        return sendBytes(encodeIpcFrame(type, payload));
    }
    // The next frame, or std::nullopt when none arrives in time or the peer closed.
    std::optional<ipcFrame> readFrame(std::chrono::milliseconds timeout = 5000ms) {
        const auto deadline = Clock::now() + timeout;
        ipcFrame frame;
        // A frame already buffered by an earlier read is returned before the socket is read again.
        // If one block held two frames, the second call returns the second frame without reading.
        while (reader_.next(frame) != ipcFrameReader::Result::Frame) {
            char block[1024];
            const auto result = readSome(fd_.get(), block, sizeof block, nullptr, deadline);
            if (result.status != ioStatus::Ok) {
                // A timeout leaves closed_ false, so closedWithin goes on waiting; only PeerClosed
                // and Error mark the peer as gone.
                closed_ = result.status == ioStatus::PeerClosed || result.status == ioStatus::Error;
                return std::nullopt;
            }
            // The block may end mid-frame; the rest of that frame stays in reader_ until a later
            // block completes it.
            reader_.append(block, result.bytes);
        }
        return frame;
    }
    // True when the peer closes within `timeout`; frames read meanwhile are counted.
    bool closedWithin(std::chrono::milliseconds timeout, int* frames_seen = nullptr) {
        const auto deadline = Clock::now() + timeout;
        int seen = 0;
        while (Clock::now() < deadline) {
            // The remaining time is recomputed on every pass, so the waits of all readFrame calls
            // together stay within `timeout`.
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (readFrame(left)) {
                ++seen;
                continue;
            }
            // No frame and no close means the remaining time ran out, and the loop condition ends
            // the wait.
            if (closed_)
                break;
        }
        if (frames_seen)
            *frames_seen = seen;
        return closed_;
    }

  private:
    UniqueFd fd_;
    ipcFrameReader reader_{std::size_t{64} << 20};
    bool closed_ = false;
};

// Records what the desktop side's reader hands over.
class recordingMainSink : public mainAppLinkSink {
  public:
    void fireOuterEvent(const std::string& event) override { add(events_, event); }
    void pushTunnelStatistic(const tunnelStatistic& record) override {
        std::lock_guard lock(mutex_);
        statistics_.push_back(record);
    }
    void pushNotification(std::string text) override { add(notifications_, std::move(text)); }
    void addExcludedServer(const std::string& address) override {
        std::lock_guard lock(mutex_);
        excluded_ = appendDeduplicateElement(std::move(excluded_), address);
    }

    // Each getter returns a copy taken under the lock, so callers can read it while the link's
    // threads keep appending.
    std::vector<std::string> events() const { return copy(events_); }
    std::vector<std::string> notifications() const { return copy(notifications_); }
    std::vector<std::string> excluded() const { return copy(excluded_); }
    std::vector<tunnelStatistic> statistics() const {
        std::lock_guard lock(mutex_);
        return statistics_;
    }

  private:
    void add(std::vector<std::string>& list, std::string item) {
        std::lock_guard lock(mutex_);
        list.push_back(std::move(item));
    }
    std::vector<std::string> copy(const std::vector<std::string>& list) const {
        std::lock_guard lock(mutex_);
        return list;
    }
    // The mutex is mutable so the const getters can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> events_, notifications_, excluded_;
    std::vector<tunnelStatistic> statistics_;
};

class recordingExtensionSink : public extensionAppLinkSink {
  public:
    void updateTunnelInfo(const tunnelInfo& info) override {
        std::lock_guard lock(mutex_);
        infos_.push_back(info);
    }
    std::vector<tunnelInfo> infos() const {
        std::lock_guard lock(mutex_);
        return infos_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<tunnelInfo> infos_;
};

// Test settings: the kernel picks the port, timings shrunk.
inline loopbackSettings fastSettings() {
    loopbackSettings s;
    // Port 0 makes the kernel choose a free port; tests then ask the link for localPort().
    s.ports = {0};
    s.heartbeatInterval = 100ms;
    // The watchdog timeout is 1000 / 100 = 10 heartbeat intervals, so only a lasting silence ends
    // the helper.
    s.watchdogTimeout = 1000ms;
    s.sendWait = 300ms;
    s.authTimeout = 500ms;
    s.listenRetryInterval = 100ms;
    s.acceptRetryDelay = 10ms;
    return s;
}

inline tunnelInfo sampleTunnelInfo(const std::string& server_ip = "198.51.100.7") {
    tunnelInfo info;
    info.ServerIp = server_ip;
    info.ServerPort = "4500";
    info.RouteEntries = std::vector<std::string>{"10.0.0.0/8"};
    info.TunnelIp = "172.16.0.2/32";
    info.TunnelPort = "0";
    info.ZantivpnKey = "0123456789abcdef";
    info.TunnelKeys[1] = "key-one";
    info.ZantivpnId = 0x123456;
    info.TunnelKeyIndex = 1;
    return info;
}

// A child process with its standard input and output on pipes. Killed and
// reaped on destruction if still running.
class childProcess {
  public:
    explicit childProcess(const std::vector<std::string>& argv) {
        int in[2], out[2];
        // If a pipe cannot be made, construction stops here with pid_ still -1, and started()
        // reports false.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Inside the child, dup2 puts the pipe ends on stdin and stdout. The copies made by dup2
        // lose O_CLOEXEC, while the original descriptors close at exec.
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // posix_spawn does not search PATH, so argv[0] must be a path to the program.
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // The parent has already closed the child's ends, so reading stdout sees end-of-file once
        // the child exits, and closeStdin gives the child end of input.
        stdin_.reset(in[1]);
        stdout_.reset(out[0]);
    }
    ~childProcess() {
        // exited_ is set once waitExit has reaped the child, so a reaped pid is never killed or
        // waited for again.
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            int status;
            ::waitpid(pid_, &status, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    void closeStdin() { stdin_.reset(); }

    // The next output line that starts with `prefix` (the rest of it), skipping others.
    std::optional<std::string> lineStartingWith(const std::string& prefix,
                                                std::chrono::milliseconds timeout = 10000ms) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            // Complete lines already buffered are handled before any new read; a partial last line
            // stays in buffer_.
            for (auto pos = buffer_.find('\n'); pos != std::string::npos;
                 pos = buffer_.find('\n')) {
                std::string line = buffer_.substr(0, pos);
                buffer_.erase(0, pos + 1);
                // rfind at position 0 is a starts-with test. With prefix "port=", the line
                // "port=4100" returns "4100".
                if (line.rfind(prefix, 0) == 0)
                    return line.substr(prefix.size());
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd p{stdout_.get(), POLLIN, 0};
            // A poll error and a timeout both end the search without a line.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char block[4096];
            const ssize_t n = ::read(stdout_.get(), block, sizeof block);
            // Zero bytes means the child closed its output, so no further line can come.
            if (n <= 0)
                return std::nullopt;
            buffer_.append(block, static_cast<std::size_t>(n));
        }
    }

    // The exit status, or std::nullopt if the process is still running after `timeout`
    // (or ended by a signal: then -signal).
    std::optional<int> waitExit(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            int status = 0;
            // WNOHANG makes waitpid return at once. The loop polls every 10 ms until the child is
            // reaped or the deadline passes.
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                if (WIFEXITED(status))
                    return WEXITSTATUS(status);
                if (WIFSIGNALED(status))
                    return -WTERMSIG(status);
                return std::nullopt;
            }
            if (Clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
    }

  private:
    pid_t pid_ = -1;
    bool exited_ = false;
    UniqueFd stdin_, stdout_;
    std::string buffer_;
};

}  // namespace mirel::testing
