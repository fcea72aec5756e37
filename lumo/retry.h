#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <utility>

#include "lumo/error.h"
#include "lumo/settings.h"

namespace mirel {
class Signal;
}

namespace lumo {

// Exponential backoff: each draw is uniform in [I*(1-f), I*(1+f)] (f the
// randomization factor) from the current interval I, which then grows by the
// multiplier up to the maximum interval. Stops once the time since construction
// plus the next wait would pass the maximum elapsed time. Not thread-safe; one
// per request.
class ExponentialBackoff {
  public:
    explicit ExponentialBackoff(BackoffSettings settings);
    // The next wait, or nullopt when the backoff says stop.
    std::optional<std::chrono::nanoseconds> next();

  private:
    BackoffSettings settings_;
    std::chrono::nanoseconds current_;
    std::chrono::steady_clock::time_point start_;
    std::mt19937_64 random_;
};

using RetryResult = std::optional<RequestError>;  // nullopt on success
// One attempt: (retry wanted, the attempt's error).
using ConditionOperation = std::function<std::pair<bool, RetryResult>()>;

// Runs `operation` at once, then again after each backoff wait while it asks for
// a retry and `deadline` has not passed. The wait before an attempt runs from
// the moment the previous attempt began. Gives up with "stopped retrying err:
// <last error>: context deadline exceeded" (or ": context canceled" when
// `cancel` closes while waiting). An attempt in progress is never interrupted.
RetryResult RetryWithCondition(std::chrono::steady_clock::time_point deadline,
                               ExponentialBackoff& backoff, const ConditionOperation& operation,
                               const mirel::Signal* cancel = nullptr);

// GET: repeat failures of the exchange itself and every 5xx reply.
std::pair<bool, RetryResult> retryReadErrorCheck(RetryResult error);
// Every other method: repeat only 500, 502 and 503 replies.
std::pair<bool, RetryResult> retryWriteErrorCheck(RetryResult error);

}  // namespace lumo
