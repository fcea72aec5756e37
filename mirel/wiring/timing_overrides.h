#pragma once

#include <chrono>

#include "mirel/ipc/loopback_settings.h"
#include "mirel/tunnel/tunnel_settings.h"

namespace mirel {

// Environment variable naming a JSON file of shorter timings for end-to-end
// runs and demos (the product never sets it).
inline constexpr const char* kTimingOverridesVariable = "VELMORA_TIMINGS";

// The timings of one program that the file may shorten; a null entry is a part
// that program does not have (its field is still checked and logged).
struct timedSettings {
    loopbackSettings* loopback = nullptr;
    tunnelStartSettings* tunnel = nullptr;
    std::chrono::milliseconds* logUploadPeriod = nullptr;
    int* qualityRecordEvery = nullptr;
};

// Applies the file named by VELMORA_TIMINGS, when set, to `settings`. Its
// fields, all optional, whole numbers: "heartbeatIntervalMs",
// "watchdogTimeoutMs", "settleDelayMs", "onlineWaitMs", "inBandProbes",
// "inBandIntervalMs", "inBandWindowMs", "inBandReplyLimitMs", "outBandCount",
// "outBandIntervalMs", "outBandWaitMs", "logUploadPeriodMs" (the log upload
// task's period), "qualityRecordEvery" (tunnel statistics per log-service
// record). A value out of range is left out with a log line. Ignored in a program with raised
// privileges (secure_getenv).
void applyTimingOverrides(const timedSettings& settings);

}  // namespace mirel
