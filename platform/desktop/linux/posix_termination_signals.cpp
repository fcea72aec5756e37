/*
 * Brings SIGTERM, SIGINT and SIGHUP to the main loop: the handler writes one byte into a socket
 * pair, a QSocketNotifier on the read end wakes the loop, and its lambda drains the bytes and
 * calls the handler from setHandler. A process-wide atomic holds the write end for the handler.
 */
#include "platform/desktop/linux/posix_termination_signals.h"

#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <csignal>
#include <stdexcept>

namespace mirel::desktop {

namespace {

// The write end for the async-signal-safe handler; -1 when no instance exists.
std::atomic<int> gSignalWriteFd{-1};

void onSignal(int signo) {
    const int fd = gSignalWriteFd.load();
    if (fd < 0)
        return;
    const char byte = static_cast<char>(signo);
    // The write end is non-blocking, so a full buffer drops the byte instead of stalling the
    // handler; the bytes already waiting still wake the loop.
    const ssize_t ignored = ::write(fd, &byte, 1);
    (void)ignored;
}

}  // namespace

PosixTerminationSignals::PosixTerminationSignals() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
        throw std::runtime_error("termination signals: socketpair failed");
    }
    read_ = UniqueFd(fds[0]);
    write_ = UniqueFd(fds[1]);
    int expected = -1;
    if (!gSignalWriteFd.compare_exchange_strong(expected, write_.get())) {
        throw std::logic_error("termination signals: one instance per process");
    }
    notifier_ = std::make_unique<QSocketNotifier>(read_.get(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        char buffer[16];
        // Every pending byte is read before one handler call, so signals that arrive before the
        // loop runs this yield a single call.
        while (::read(read_.get(), buffer, sizeof buffer) > 0) {
        }
        if (handler_)
            handler_();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signo, &action, nullptr);
}

PosixTerminationSignals::~PosixTerminationSignals() {
    // Default dispositions come back first, and the shared descriptor is cleared here, before the
    // write end closes with the members.
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) ::signal(signo, SIG_DFL);
    gSignalWriteFd.store(-1);
}

void PosixTerminationSignals::setHandler(std::function<void()> handler) {
    handler_ = std::move(handler);
}

}  // namespace mirel::desktop
