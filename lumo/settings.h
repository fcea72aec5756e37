#pragma once

#include <chrono>

namespace lumo {

// Timing of the log-service client. Production values are the defaults; tests
// shrink them.
struct BackoffSettings {
    std::chrono::nanoseconds initialInterval = std::chrono::milliseconds(500);
    double multiplier = 1.5;
    double randomizationFactor = 0.5;
    std::chrono::nanoseconds maxInterval = std::chrono::seconds(60);
    std::chrono::nanoseconds maxElapsedTime = std::chrono::minutes(15);
};

struct ClientSettings {
    // Overall time-out of one HTTP exchange (sending, waiting, reading the body).
    std::chrono::nanoseconds httpTimeout = std::chrono::seconds(10);
    // Connect time-out inside that exchange.
    std::chrono::nanoseconds connectTimeout = std::chrono::seconds(10);
    // Budget of one request, retries included.
    std::chrono::nanoseconds retryBudget = std::chrono::seconds(30);
    BackoffSettings backoff;
};

}  // namespace lumo
