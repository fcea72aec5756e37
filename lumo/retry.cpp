/*
 * ExponentialBackoff produces randomized, growing waits until a total elapsed limit is reached.
 * RetryWithCondition runs an operation on ticks spaced by those waits until the operation declines
 * a retry, the deadline passes, the backoff runs out or cancel closes. The two check functions
 * decide whether a RequestError is retried for reads or for writes.
 */
#include "lumo/retry.h"

#include <thread>

#include "mirel/base/signal.h"

namespace lumo {

using namespace std::chrono;

ExponentialBackoff::ExponentialBackoff(BackoffSettings settings)
    : settings_(settings),
      current_(settings.initialInterval),
      start_(steady_clock::now()),
      random_(std::random_device{}()) {}

std::optional<nanoseconds> ExponentialBackoff::next() {
    const nanoseconds elapsed = steady_clock::now() - start_;
    const double interval = static_cast<double>(current_.count());
    const double delta = settings_.randomizationFactor * interval;
    const double r = std::uniform_real_distribution<double>(0.0, 1.0)(random_);
    // The wait is uniform in [interval - delta, interval + delta + 1) nanoseconds; an interval of
    // 100 ms with factor 0.5 gives 50 ms to 150 ms.
    const auto wait = nanoseconds(static_cast<std::int64_t>(
        (interval - delta) + r * ((interval + delta) - (interval - delta) + 1)));

    // Growth is capped at maxInterval. With current 400 ms, multiplier 1.5 and maximum 500 ms, 400
    // >= 333 sets the next interval to 500 ms.
    if (static_cast<double>(current_.count()) >=
        static_cast<double>(settings_.maxInterval.count()) / settings_.multiplier) {
        current_ = settings_.maxInterval;
    } else {
        current_ = nanoseconds(static_cast<std::int64_t>(static_cast<double>(current_.count()) *
                                                         settings_.multiplier));
    }
    // A maxElapsedTime of 0 means no limit. Otherwise the backoff ends once a wait would finish
    // past that limit, counted from construction.
    if (settings_.maxElapsedTime.count() != 0 && elapsed + wait > settings_.maxElapsedTime) {
        return std::nullopt;
    }
    return wait;
}

namespace {

std::string lastText(const RetryResult& last) {
    return last ? last->text() : "<nil>";
}

// Sleeps until `until`; false when `cancel` closed first.
bool sleepUntil(steady_clock::time_point until, const mirel::Signal* cancel) {
    const auto now = steady_clock::now();
    // Even when there is nothing to wait for, a closed signal still counts as a cancel.
    if (until <= now)
        return !(cancel && cancel->closed());
    if (cancel)
        return !cancel->wait_for(until - now);
    std::this_thread::sleep_until(until);
    return true;
}

}  // namespace

RetryResult RetryWithCondition(steady_clock::time_point deadline, ExponentialBackoff& backoff,
                               const ConditionOperation& operation, const mirel::Signal* cancel) {
    const auto giveUp = [](const RetryResult& last, const char* why) {
        return RequestError::other("stopped retrying err: " + lastText(last) + ": " + why);
    };
    RetryResult last;
    // The first attempt runs without waiting. A tick that would fall after the deadline is
    // replaced by a wait until the deadline, followed by giving up.
    auto nextTick = steady_clock::now();  // the first tick comes at once
    bool closed = false;
    for (;;) {
        if (steady_clock::now() >= deadline)
            return giveUp(last, "context deadline exceeded");
        if (!closed) {
            if (nextTick > deadline) {
                if (!sleepUntil(deadline, cancel))
                    return giveUp(last, "context canceled");
                return giveUp(last, "context deadline exceeded");
            }
            if (!sleepUntil(nextTick, cancel))
                return giveUp(last, "context canceled");
        }
        // When the backoff has run out, one more attempt has already been made; a still-retryable
        // error then comes back as it is, not wrapped in the give-up text.
        if (closed)
            return last;
        // The tick is taken: the next wait runs from now, while the attempt runs.
        if (auto wait = backoff.next()) {
            // The next tick is counted from before the attempt, so the attempt's own duration uses
            // up part of the wait.
            nextTick = steady_clock::now() + *wait;
        } else {
            closed = true;
        }
        auto [retry, error] = operation();
        if (!retry)
            return error;
        last = std::move(error);
    }
}

std::pair<bool, RetryResult> retryReadErrorCheck(RetryResult error) {
    // No error means the operation succeeded, so retrying stops with nothing to return.
    if (!error)
        return {false, std::nullopt};
    // Reads retry after transport failures and after any 5xx status, whereas writes retry only
    // after 500, 502 or 503. A 504 or a failed connection is therefore retried for a read but not
    // for a write.
    if (error->kind == RequestError::Kind::Transport)
        return {true, std::move(error)};
    if (auto code = error->httpCode(); code && *code >= 500 && *code <= 599) {
        return {true, std::move(error)};
    }
    return {false, std::move(error)};
}

std::pair<bool, RetryResult> retryWriteErrorCheck(RetryResult error) {
    if (!error)
        return {false, std::nullopt};
    if (auto code = error->httpCode(); code && (*code == 500 || *code == 502 || *code == 503)) {
        return {true, std::move(error)};
    }
    return {false, std::move(error)};
}

}  // namespace lumo
