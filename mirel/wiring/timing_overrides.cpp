#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "mirel/base/logger.h"
#include "mirel/wiring/timing_overrides.h"

namespace mirel {
namespace {

constexpr long long kMaxMs = 3'600'000;

// Reads a whole-number field in [min, kMaxMs]; false (with a log line) when it is there but
// unusable.
bool readNumber(const nlohmann::json& doc, const char* key, long long min, long long& out) {
    if (!doc.contains(key))
        return true;
    const auto& value = doc[key];
    if (!value.is_number_integer() || value.get<long long>() < min ||
        value.get<long long>() > kMaxMs) {
        logMessagef(LogError, "Timings: %s must be a whole number from %lld to %lld, left as it is",
                    key, min, kMaxMs);
        return false;
    }
    out = value.get<long long>();
    return true;
}

template <typename Duration>
void readMs(const nlohmann::json& doc, const char* key, Duration& target) {
    long long ms = -1;
    if (readNumber(doc, key, 1, ms) && ms > 0)
        target = std::chrono::milliseconds(ms);
}

void readMsAsSeconds(const nlohmann::json& doc, const char* key, double& target) {
    long long ms = -1;
    if (readNumber(doc, key, 1, ms) && ms > 0)
        target = static_cast<double>(ms) / 1000.0;
}

template <typename Int>
void readCount(const nlohmann::json& doc, const char* key, Int& target) {
    long long n = -1;
    if (readNumber(doc, key, 1, n) && n > 0)
        target = static_cast<Int>(std::min<long long>(n, 1000));
}

}  // namespace

void applyTimingOverrides(const timedSettings& settings) {
    // Ignored when the program runs with raised privileges (set-id, file capabilities).
    const char* path = ::secure_getenv(kTimingOverridesVariable);
    if (!path || !*path)
        return;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const auto doc = nlohmann::json::parse(text.str(), nullptr, false);
    if (!in || !doc.is_object()) {
        logMessagef(LogError, "Timings: cannot read %s, the documented timings stay", path);
        return;
    }
    // A part the program lacks still has its fields checked, into these.
    loopbackSettings noLoopback;
    tunnelStartSettings noTunnel;
    std::chrono::milliseconds noLogUploadPeriod{};
    int noQualityRecordEvery = 0;
    auto& loopback = settings.loopback ? *settings.loopback : noLoopback;
    auto& tunnel = settings.tunnel ? *settings.tunnel : noTunnel;
    readMs(doc, "heartbeatIntervalMs", loopback.heartbeatInterval);
    readMs(doc, "watchdogTimeoutMs", loopback.watchdogTimeout);
    readMs(doc, "settleDelayMs", tunnel.settleDelay);
    readMs(doc, "onlineWaitMs", tunnel.onlineWait);
    auto& health = tunnel.health;
    readCount(doc, "inBandProbes", health.inBandProbes);
    readMs(doc, "inBandIntervalMs", health.inBandInterval);
    readMs(doc, "inBandWindowMs", health.inBandWindow);
    readMs(doc, "inBandReplyLimitMs", health.inBandReplyLimit);
    readCount(doc, "outBandCount", health.outBandCount);
    readMsAsSeconds(doc, "outBandIntervalMs", health.outBandInterval);
    readMsAsSeconds(doc, "outBandWaitMs", health.outBandWait);
    readMs(doc, "logUploadPeriodMs",
           settings.logUploadPeriod ? *settings.logUploadPeriod : noLogUploadPeriod);
    readCount(doc, "qualityRecordEvery",
              settings.qualityRecordEvery ? *settings.qualityRecordEvery : noQualityRecordEvery);
    logMessagef(LogInfo, "Timings: shortened timings from %s in use", path);
}

}  // namespace mirel
