#pragma once

#include <chrono>
#include <thread>

namespace mirel::testing {

// Polls `condition` every `interval` until it holds or `timeout` passes; the
// last look decides.
// For waiting on a positive sign only: the bound is generous so a slow machine
// (or a sanitizer build) does not fail a wait that would have succeeded.
template <typename Condition>
bool eventually(Condition&& condition,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(10000),
                std::chrono::milliseconds interval = std::chrono::milliseconds(2)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(interval);
    }
    return condition();
}

}  // namespace mirel::testing
