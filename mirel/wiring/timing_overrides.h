#pragma once

#include <chrono>
#include <optional>

#include "mirel/ipc/loopback_settings.h"

namespace mirel {

// Environment variable naming a JSON file of shorter timings for end-to-end
// runs and demos (the product never sets it).
inline constexpr const char* kTimingOverridesVariable = "VELMORA_TIMINGS";

// The timings the file may shorten, each present only when the file names it
// with a usable value. One reader for both programs; each applies the entries
// of its own parts, so neither program needs the other's settings types.
struct timingOverrides {
    std::optional<std::chrono::milliseconds> heartbeatInterval;
    std::optional<std::chrono::milliseconds> watchdogTimeout;
    std::optional<std::chrono::milliseconds> settleDelay;
    std::optional<std::chrono::milliseconds> onlineWait;
    std::optional<int> inBandProbes;
    std::optional<std::chrono::milliseconds> inBandInterval;
    std::optional<std::chrono::milliseconds> inBandWindow;
    std::optional<std::chrono::milliseconds> inBandReplyLimit;
    std::optional<int> outBandCount;
    std::optional<std::chrono::milliseconds> outBandInterval;
    std::optional<std::chrono::milliseconds> outBandWait;
    std::optional<std::chrono::milliseconds> logUploadPeriod;
    std::optional<int> qualityRecordEvery;
};

// Reads the file named by VELMORA_TIMINGS; nothing when it is not set or
// cannot be read (with a log line). Its fields, all optional, whole numbers:
// "heartbeatIntervalMs", "watchdogTimeoutMs", "settleDelayMs", "onlineWaitMs",
// "inBandProbes", "inBandIntervalMs", "inBandWindowMs", "inBandReplyLimitMs",
// "outBandCount", "outBandIntervalMs", "outBandWaitMs", "logUploadPeriodMs"
// (the log upload task's period), "qualityRecordEvery" (tunnel statistics per
// log-service record). Every field is checked whichever program reads it; a
// value out of range is left out with a log line. Ignored in a program with
// raised privileges (secure_getenv).
std::optional<timingOverrides> readTimingOverrides();

// The loopback link's entries, which both programs have.
void applyLoopbackTimings(const timingOverrides& timings, loopbackSettings& loopback);

}  // namespace mirel
