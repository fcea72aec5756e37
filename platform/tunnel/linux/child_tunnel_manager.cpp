// The tunnel manager on Linux: VelmoraTunnel as a child process, spoken to over
// two pipes in the line protocol of platform/tunnel/tunnel_status_line.h.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "mirel/base/logger.h"
#include "mirel/base/shown_text.h"
#include "mirel/base/spawn.h"
#include "mirel/base/unique_fd.h"
#include "platform/tunnel/line_splitter.h"
#include "platform/tunnel/linux/helper_run_record.h"
#include "platform/tunnel/tunnel_manager.h"
#include "platform/tunnel/tunnel_status_line.h"

// Passed to posix_spawn so the helper gets this process's environment.
extern char** environ;

namespace mirel::platform {

// A value outside the enumeration gives "unknown".
const char* tunnelStatusName(TunnelStatus status) {
    switch (status) {
        case TunnelStatus::Disconnected:
            return "disconnected";
        case TunnelStatus::Connecting:
            return "connecting";
        case TunnelStatus::Connected:
            return "connected";
        case TunnelStatus::Disconnecting:
            return "disconnecting";
        case TunnelStatus::Invalid:
            return "invalid";
        case TunnelStatus::Reasserting:
            return "reasserting";
    }
    return "unknown";
}

namespace {

// Writes all of `data` to the non-blocking `fd` before `deadline`; false when
// the reader has gone or the time ran out.
bool writeAll(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline) {
    // A partial write advances and EINTR retries. EAGAIN, or a write of 0, waits in poll for the
    // time left. Any other error fails. EPIPE is one such error, because SIGPIPE is ignored.
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        // Rounds up so that 0.4 ms left becomes 1 ms rather than 0, which would end the wait
        // early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLOUT, 0};
        // A poll timeout or EINTR loops back, so the write is retried and the deadline checked
        // again.
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
            return false;
    }
    return true;
}

class ChildTunnelManager final : public TunnelManager {
  public:
    explicit ChildTunnelManager(TunnelManagerOptions options)
        : options_(std::move(options)), record_(options_.runRecordPath) {
        // Set process-wide, so a write to a helper that has exited fails with EPIPE instead of
        // ending the program.
        std::signal(SIGPIPE, SIG_IGN);
    }

    // stop(0) returns once the helper has been reaped. The reader thread is joined without holding
    // mutex_, because readHelper needs that lock to finish.
    ~ChildTunnelManager() override {
        stop(0);
        std::thread reader;
        {
            std::lock_guard lock(mutex_);
            reader = std::move(reader_);
        }
        if (reader.joinable())
            reader.join();
    }

    std::string start(const std::string& options) override {
        std::thread finished;
        std::unique_lock lock(mutex_);
        if (pid_ > 0)
            return "a tunnel helper is still running";
        if (options_.command.empty())
            return "no helper program configured";
        // The earlier reader is joined unlocked because it takes mutex_. The check after relocking
        // covers a start that ran in the meantime.
        finished = std::move(reader_);  // the reader of an earlier helper that has exited
        lock.unlock();
        if (finished.joinable())
            finished.join();
        lock.lock();
        if (pid_ > 0 || reader_.joinable())
            return "a tunnel helper is still running";

        // With O_CLOEXEC the helper does not keep this process's pipe ends. The dup2 copies onto
        // stdin and stdout do not carry the flag, so they survive the exec.
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0)
            return std::string("cannot make a pipe: ") + std::strerror(errno);
        // UniqueFd closes each end on every early return below.
        UniqueFd inRead(in[0]), inWrite(in[1]);
        if (::pipe2(out, O_CLOEXEC) != 0)
            return std::string("cannot make a pipe: ") + std::strerror(errno);
        UniqueFd outRead(out[0]), outWrite(out[1]);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, inRead.get(), STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
        // The helper starts with default signal handling whatever the caller blocked or ignored.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        // The child's signal mask is emptied, and these four signals are reset to their default
        // action.
        for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) sigaddset(&defaults, s);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        std::vector<char*> argv;
        for (const auto& arg : options_.command) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        // A command containing a slash runs as given. A bare name is looked up in PATH.
        const bool path = options_.command[0].find('/') != std::string::npos;
        const int rc =
            path ? ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ)
                 : ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (rc != 0)
            return "cannot start " + options_.command[0] + ": " + std::strerror(rc);
        // Closes this process's copies of the child's ends. The reader then sees end of file when
        // the helper exits, and the helper sees end of file once stdin_ is reset.
        inRead.reset();
        outWrite.reset();

        // A record another copy of the program owns stays theirs.
        if (const auto identity = HelperProcessIdentity::of(pid);
            identity && record_.holdOwnership())
            record_.write(*identity);
        pid_ = pid;
        exited_ = false;
        running_ = true;
        ::fcntl(inWrite.get(), F_SETFL, O_NONBLOCK);
        stdin_ = std::move(inWrite);
        setStatusLocked(TunnelStatus::Connecting);
        // The pid is captured so the reader waits for this child even after pid_ changes. The read
        // end lives in the closure for the thread's lifetime.
        reader_ = spawn("tunnelManagerReader",
                        [this, pid, fd = std::make_shared<UniqueFd>(std::move(outRead))] {
                            readHelper(pid, fd->get());
                        });
        // The options go as the first line. A missing newline is added. A failed write is only
        // logged, since the reader will see the helper exit.
        std::string text = options;
        if (text.empty() || text.back() != '\n')
            text += '\n';
        if (!writeAll(stdin_.get(), text, std::chrono::steady_clock::now() + options_.stopTimeout))
            logMessage(LogError, "Main app: cannot hand the start options to the tunnel helper");
        return {};
    }

    // Sends a stop request and waits stopTimeout, then sends SIGTERM and waits again, then
    // SIGKILL, then waits without limit. Example: with a 5 s stopTimeout, SIGKILL comes after
    // about 10 s.
    void stop(std::int32_t reason) override {
        std::unique_lock lock(mutex_);
        if (pid_ <= 0)
            return;
        const pid_t pid = pid_;
        if (stdin_) {
            TunnelRequestLine request;
            request.stopReason = reason;
            if (!writeAll(stdin_.get(), request.format() + "\n",
                          std::chrono::steady_clock::now() + std::chrono::seconds(1)))
                logMessage(LogInfo, "Main app: the tunnel helper does not take requests any more");
        }
        // Signals go only to a child not yet reaped: the reader reaps under this lock.
        for (int signal : {SIGTERM, SIGKILL}) {
            // The wait releases mutex_, so the reader can reap the child. Either condition shows
            // that this child has been reaped.
            if (changed_.wait_for(lock, options_.stopTimeout,
                                  [&] { return exited_ || pid_ != pid; }))
                break;
            logMessagef(LogError, "Main app: the tunnel helper did not stop in time, sending %s",
                        signal == SIGTERM ? "SIGTERM" : "SIGKILL");
            ::kill(pid, signal);
        }
        changed_.wait(lock, [&] { return exited_ || pid_ != pid; });
        // Moved out and joined unlocked, because readHelper takes mutex_ at its end.
        std::thread reader = std::move(reader_);
        lock.unlock();
        if (reader.joinable())
            reader.join();
    }

    TunnelStatus status() const override {
        std::lock_guard lock(mutex_);
        return status_;
    }

    bool waitForStatus(TunnelStatus wanted, std::chrono::milliseconds timeout) const override {
        std::unique_lock lock(mutex_);
        // Every status change notifies changed_. The result is true once status_ equals `wanted`
        // within the timeout.
        return changed_.wait_for(lock, timeout, [&] { return status_ == wanted; });
    }

    bool waitForExit(std::chrono::milliseconds timeout) const override {
        std::unique_lock lock(mutex_);
        // running_ falls only at the reader's very end, after the Exited event. A true result
        // therefore means observers have been told.
        return changed_.wait_for(lock, timeout, [&] { return !running_; });
    }

    std::optional<std::string> request(const std::string& line,
                                       std::chrono::milliseconds timeout) override {
        // There is only one answerWord_/answer_ slot, so requests run one at a time. This lock is
        // held across the whole wait and is always taken before mutex_.
        std::lock_guard one(requestMutex_);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock lock(mutex_);
        // Requests go only to a helper that is Connecting or Connected. A line containing a
        // newline would become two protocol lines, so it is refused.
        const bool takesRequests =
            status_ == TunnelStatus::Connecting || status_ == TunnelStatus::Connected;
        if (pid_ <= 0 || exited_ || !stdin_ || !takesRequests ||
            line.find('\n') != std::string::npos)
            return std::nullopt;
        // The answer is matched by first word. Example: "ping now" waits for a line whose first
        // word is "ping".
        answerWord_ = line.substr(0, line.find(' '));
        answer_.reset();
        const pid_t pid = pid_;
        if (!writeAll(stdin_.get(), line + "\n", deadline)) {
            answerWord_.clear();
            return std::nullopt;
        }
        // Gives nullopt on timeout, or when the helper exits before answering.
        changed_.wait_until(lock, deadline, [&] { return answer_ || exited_ || pid_ != pid; });
        answerWord_.clear();
        auto answer = std::move(answer_);
        answer_.reset();
        return answer;
    }

    // Returns the pid of a live helper from an earlier run. It returns 0 for the current child,
    // for a helper owned by a running copy, or when none is recorded.
    int earlierRunProcess() const override {
        std::lock_guard lock(mutex_);
        const auto helper = record_.liveHelper();
        return helper && helper->pid != pid_ && !record_.ownedElsewhere() ? helper->pid : 0;
    }

    void stopEarlierRun() override {
        std::optional<HelperProcessIdentity> helper;
        {
            std::lock_guard lock(mutex_);
            helper = record_.liveHelper();
            if (!helper || helper->pid == pid_)
                return;
            if (record_.ownedElsewhere()) {
                logMessagef(LogError,
                            "Main app: the tunnel helper %d belongs to a copy of the program "
                            "that still runs, and is left alone",
                            int(helper->pid));
                return;
            }
        }
        // Not our child: no wait(2); we watch its identity instead.
        const auto gone = [&] {
            const auto now = HelperProcessIdentity::of(helper->pid);
            return !now || !(*now == *helper);
        };
        // Each signal is followed by up to stopTimeout of polling every 20 ms. The record is
        // cleared afterwards even if the helper outlived SIGKILL.
        for (int signal : {SIGTERM, SIGKILL}) {
            logMessagef(LogError, "Main app: stopping the tunnel helper %d of an earlier run (%s)",
                        int(helper->pid), signal == SIGTERM ? "SIGTERM" : "SIGKILL");
            ::kill(helper->pid, signal);
            const auto until = std::chrono::steady_clock::now() + options_.stopTimeout;
            while (!gone() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (gone())
                break;
        }
        std::lock_guard lock(mutex_);
        record_.clear();
    }

  private:
    // Every caller here emits with mutex_ released, so an observer may call status() without
    // deadlocking.
    void emit(const TunnelEvent& event) {
        if (options_.observer)
            runGuarded("tunnelManagerObserver", [&] { options_.observer(event); });
    }

    // The caller holds mutex_. The notify wakes waitForStatus, request and stop.
    void setStatusLocked(TunnelStatus status) {
        status_ = status;
        changed_.notify_all();
    }

    // Moves to `status` and tells the observer; nothing when it is the status already.
    void changeStatus(TunnelStatus status, std::int32_t code) {
        {
            std::lock_guard lock(mutex_);
            // announced_ makes the reader's first change always emit. start sets Connecting
            // silently, and readHelper clears announced_ so that its own Connecting is still
            // announced.
            if (status_ == status && announced_)
                return;
            announced_ = true;
            setStatusLocked(status);
        }
        emit({TunnelEvent::Kind::StatusChanged, status, code, {}});
    }

    // Reads lines until end of file, waits for the exit, and reaps the child under mutex_. If the
    // helper never said so, it reports the disconnect itself. It then emits Exited and finally
    // clears running_.
    void readHelper(pid_t pid, int fd) {
        {
            std::lock_guard lock(mutex_);
            announced_ = false;
        }
        changeStatus(TunnelStatus::Connecting, 0);
        LineSplitter splitter(TunnelStatusLine::kMaxLineBytes);
        std::vector<ReceivedLine> lines;
        char chunk[4096];
        bool saidDisconnected = false;
        for (;;) {
            // A read of 0 (the helper closed its output) or an error other than EINTR ends the
            // loop.
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            lines.clear();
            splitter.push(std::string_view(chunk, static_cast<std::size_t>(n)), lines);
            // Records whether the helper itself reported Disconnected.
            for (const auto& line : lines) saidDisconnected |= takeLine(line);
        }
        // A line the helper did not finish is not taken: "status 2" may be the
        // start of "status 20".
        lines.clear();
        splitter.finish(lines);
        if (!lines.empty())
            logMessage(LogError, "Main app: the tunnel helper ended in the middle of a line");

        // Wait for the exit without reaping, so stop() never signals a reused pid.
        siginfo_t info{};
        // WNOWAIT leaves the child unreaped, so its pid cannot be reused yet. The real reap below
        // happens under mutex_, which stop holds while it sends signals.
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
               errno == EINTR) {
        }
        int exitStatus = -1;
        {
            std::lock_guard lock(mutex_);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            // A helper ended by a signal leaves exitStatus at -1.
            if (WIFEXITED(status))
                exitStatus = WEXITSTATUS(status);
            // These wake stop, which waits for exited_, and a waiting request, which then gets
            // nullopt.
            exited_ = true;
            pid_ = -1;
            stdin_.reset();
            record_.releaseOwnership();
            changed_.notify_all();
        }
        // Observers that acted on the connected tunnel are sent the statuses the helper never
        // sent, each with code -1.
        if (!saidDisconnected) {
            // A helper that died under a running tunnel still ends with a stop
            // that began: observers undo what they did for the connected tunnel.
            const TunnelStatus last = status();
            // Example: last status Connected gives Disconnecting then Disconnected. Last status
            // Connecting gives only Disconnected.
            if (last == TunnelStatus::Connected || last == TunnelStatus::Reasserting)
                changeStatus(TunnelStatus::Disconnecting, -1);
            changeStatus(TunnelStatus::Disconnected, -1);
        }
        emit({TunnelEvent::Kind::Exited, TunnelStatus::Disconnected, exitStatus, {}});
        std::lock_guard lock(mutex_);
        // Cleared last, so waitForExit returns only after every event above has been emitted.
        running_ = false;
        changed_.notify_all();
    }

    // True when the line says the helper is disconnected.
    bool takeLine(const ReceivedLine& line) {
        // The splitter keeps no bytes of an overlong line, so its text is empty. It is logged and
        // ignored.
        if (line.droppedBytes > 0) {
            logMessagef(LogError,
                        "Main app: dropped a line of the tunnel helper of %zu bytes (at most %zu)",
                        line.droppedBytes, TunnelStatusLine::kMaxLineBytes);
            return false;
        }
        std::string why;
        // An empty `why` with no parse means the line is no status line. A non-empty `why` means a
        // status line that breaks the protocol.
        const auto parsed = TunnelStatusLine::parse(line.text, why);
        if (parsed)
            return handleLine(*parsed);
        if (!why.empty())
            refuseHelper(why);
        else if (!takeAnswer(line.text))
            logMessagef(LogInfo, "Main app: tunnel helper said \"%s\"",
                        shownText(hideSecretField(line.text)).substr(0, kShownBytes).c_str());
        return false;
    }

    // A helper that breaks the protocol is not believed: it is told to stop (the
    // statuses follow its stop as always) and the observer learns why.
    void refuseHelper(const std::string& why) {
        // The Failed event carries the current status. The status itself changes only as the
        // helper's stop proceeds.
        logMessage(LogError, "Main app: refused a line of the tunnel helper: " + why);
        emit({TunnelEvent::Kind::Failed, status(), 0,
              "the tunnel helper broke its protocol: " + why});
        std::lock_guard lock(mutex_);
        // Written under mutex_ with a one-second deadline. A helper that has closed its input is
        // only logged.
        if (stdin_ &&
            !writeAll(stdin_.get(), TunnelRequestLine{kStopProviderFailed}.format() + "\n",
                      std::chrono::steady_clock::now() + std::chrono::seconds(1)))
            logMessage(LogInfo, "Main app: the tunnel helper does not take requests any more");
    }

    // Hands `line` to the waiting request when it answers it.
    bool takeAnswer(const std::string& line) {
        std::lock_guard lock(mutex_);
        // Example: answerWord_ "ping" matches "ping" and "ping 12" but not "pings".
        if (answerWord_.empty() || line.substr(0, line.find(' ')) != answerWord_)
            return false;
        answer_ = line;
        changed_.notify_all();
        return true;
    }

    // True when the line says the helper is disconnected.
    bool handleLine(const TunnelStatusLine& line) {
        using Kind = TunnelStatusLine::Kind;
        // Status and Failed lines emit events tagged with the current status but leave status_
        // unchanged.
        switch (line.kind) {
            case Kind::Connecting:
                changeStatus(TunnelStatus::Connecting, 0);
                return false;
            case Kind::Status:
                emit({TunnelEvent::Kind::ProcessStatus, status(), line.code, {}});
                return false;
            case Kind::Connected:
                changeStatus(TunnelStatus::Connected, 0);
                return false;
            case Kind::Disconnecting:
                changeStatus(TunnelStatus::Disconnecting, line.code);
                return false;
            case Kind::Disconnected:
                changeStatus(TunnelStatus::Disconnected, line.code);
                // Only Disconnected returns true, which keeps readHelper from reporting the
                // disconnect a second time.
                return true;
            case Kind::Failed:
                emit({TunnelEvent::Kind::Failed, status(), 0, line.text});
                return false;
        }
        return false;
    }

    // A line that is no status or answer is logged up to this many bytes.
    static constexpr std::size_t kShownBytes = 256;
    // The stop reason of a helper that failed (the system's "provider failed").
    static constexpr std::int32_t kStopProviderFailed = 2;

    const TunnelManagerOptions options_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    pid_t pid_ = -1;
    // True while no child is running, including before the first start.
    bool exited_ = true;
    bool announced_ = false;
    bool running_ = false;  // from start until the reader has told the exit
    // The write end of the helper's input. It is reset when the helper is reaped.
    UniqueFd stdin_;
    TunnelStatus status_ = TunnelStatus::Disconnected;
    // Joined by stop, by the destructor, or by the next start.
    std::thread reader_;
    HelperRunRecord record_;
    std::mutex requestMutex_;            // one request at a time
    std::string answerWord_;             // under mutex_: what the waiting request expects
    std::optional<std::string> answer_;  // under mutex_
};

}  // namespace

// Every manager created here runs the helper as a child process over pipes.
std::unique_ptr<TunnelManager> createTunnelManager(TunnelManagerOptions options) {
    return std::make_unique<ChildTunnelManager>(std::move(options));
}

}  // namespace mirel::platform
