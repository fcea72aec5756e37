/*
 * Runs the start's stop watch on a thread of its own. It first drains the lines already buffered
 * in the input, then polls the done eventfd, the signal descriptor and the input until one of them
 * ends the watch. takeInput keeps every line it reads and turns the first parsed request line, or
 * the input's end, into a stop. finish wakes the thread through the eventfd, joins it and moves
 * the kept lines out.
 */
#include "extension/start_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "platform/tunnel/tunnel_status_line.h"

namespace mirel::extension {

startWatcher::startWatcher(int signalFd, helperInput& input, stopHook onStop)
    : input_(input), done_(::eventfd(0, EFD_CLOEXEC)) {
    thread_ =
        std::thread([this, signalFd, onStop = std::move(onStop)] { watch(signalFd, onStop); });
}

startWatcher::~startWatcher() {
    finish();
}

std::vector<inputLine> startWatcher::finish() {
    // A thread that can't be joined means finish already ran, so a later call, or the destructor
    // after finish, returns nothing.
    if (!thread_.joinable())
        return {};
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(done_.get(), &one, sizeof one);
    thread_.join();
    return std::move(kept_);
}

std::optional<startWatcher::stopAsked> startWatcher::takeInput() {
    bool ended = false;
    std::optional<stopAsked> stop;
    for (auto& line : input_.readyLines(ended)) {
        // A line with dropped bytes is never taken as a request, and only the first request
        // counts, but every line is still kept.
        if (line.droppedBytes == 0 && !stop)
            if (const auto request = platform::TunnelRequestLine::parse(line.text))
                stop = stopAsked{StopCause::Request, request->stopReason};
        kept_.push_back(std::move(line));
    }
    if (!stop && ended)
        stop = stopAsked{StopCause::InputClosed, 0};
    return stop;
}

void startWatcher::watch(int signalFd, const stopHook& onStop) {
    // Lines that came with the start options are ready before the input turns readable.
    if (const auto stop = takeInput()) {
        onStop(stop->cause, stop->reason);
        return;
    }
    pollfd fds[3] = {{done_.get(), POLLIN, 0}, {signalFd, POLLIN, 0}, {input_.fd(), POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;  // nothing to watch with: the stops still reach the main loop
        }
        // done_ is checked before the signal, so when finish and a signal arrive in the same poll,
        // the watch ends without calling onStop.
        if (fds[0].revents & POLLIN)
            return;
        if (fds[1].revents & POLLIN) {
            onStop(StopCause::Signal, 0);
            return;
        }
        // Any event on the input, POLLHUP included, leads to a read, so the input's end is seen
        // through readyLines.
        if (fds[2].revents != 0)
            if (const auto stop = takeInput()) {
                onStop(stop->cause, stop->reason);
                return;
            }
    }
}

}  // namespace mirel::extension
