/*
 * Reads an optional JSON file of shortened timings, named by an environment variable, into
 * timingOverrides. Each recognised field becomes an entry that is set only when its value passes
 * readNumber's checks. Tables pairing field names with member pointers drive the reading, so a new
 * field needs a struct member and one table row. applyLoopbackTimings copies the two loopback
 * entries onto loopback settings, and each program applies the other entries itself.
 */
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "mirel/base/logger.h"
#include "mirel/base/shown_text.h"
#include "mirel/wiring/timing_overrides.h"

namespace mirel {
namespace {

// One hour in milliseconds; this is also the upper bound for the count fields.
constexpr long long kMaxMs = 3'600'000;

// Reads a whole-number field in [min, kMaxMs]; false (with a log line) when it is there but
// unusable.
bool readNumber(const nlohmann::json& doc, const char* key, long long min, long long& out) {
    // A missing key is not an error: `out` keeps its value, so the caller's -1 makes it return
    // nothing.
    if (!doc.contains(key))
        return true;
    const auto& value = doc[key];
    // Strings, fractions such as 5.5 and values outside [min, kMaxMs] are refused.
    if (!value.is_number_integer() || value.get<long long>() < min ||
        value.get<long long>() > kMaxMs) {
        logMessagef(LogError, "Timings: %s must be a whole number from %lld to %lld, left as it is",
                    key, min, kMaxMs);
        return false;
    }
    out = value.get<long long>();
    return true;
}

std::optional<std::chrono::milliseconds> readMs(const nlohmann::json& doc, const char* key) {
    // -1 stays in place when the key is absent or refused, so the ms > 0 test yields nothing.
    long long ms = -1;
    if (readNumber(doc, key, 1, ms) && ms > 0)
        return std::chrono::milliseconds(ms);
    return std::nullopt;
}

std::optional<int> readCount(const nlohmann::json& doc, const char* key) {
    long long n = -1;
    // Counts above 1000 are cut to 1000 with no log line; for example, 5000 becomes 1000.
    if (readNumber(doc, key, 1, n) && n > 0)
        return static_cast<int>(std::min<long long>(n, 1000));
    return std::nullopt;
}

}  // namespace

std::optional<timingOverrides> readTimingOverrides() {
    // Ignored when the program runs with raised privileges (set-id, file
    // capabilities). The path is quoted filtered: the lines go to a terminal too.
    const char* path = ::secure_getenv(kTimingOverridesVariable);
    // An unset or empty variable means no overrides, with no log line.
    if (!path || !*path)
        return std::nullopt;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, bad JSON parses to a discarded value, which is not an object.
    const auto doc = nlohmann::json::parse(text.str(), nullptr, false);
    // A file that cannot be opened fails `in`. Empty text, malformed JSON or a top-level value
    // other than an object fails the second test.
    if (!in || !doc.is_object()) {
        logMessagef(LogError, "Timings: cannot read %s, the documented timings stay",
                    shownText(path).c_str());
        return std::nullopt;
    }
    using msField = std::optional<std::chrono::milliseconds> timingOverrides::*;
    using countField = std::optional<int> timingOverrides::*;
    static constexpr std::pair<const char*, msField> kMsFields[] = {
        {"heartbeatIntervalMs", &timingOverrides::heartbeatInterval},
        {"watchdogTimeoutMs", &timingOverrides::watchdogTimeout},
        {"settleDelayMs", &timingOverrides::settleDelay},
        {"onlineWaitMs", &timingOverrides::onlineWait},
        {"inBandIntervalMs", &timingOverrides::inBandInterval},
        {"inBandWindowMs", &timingOverrides::inBandWindow},
        {"inBandReplyLimitMs", &timingOverrides::inBandReplyLimit},
        {"outBandIntervalMs", &timingOverrides::outBandInterval},
        {"outBandWaitMs", &timingOverrides::outBandWait},
        {"logUploadPeriodMs", &timingOverrides::logUploadPeriod},
    };
    static constexpr std::pair<const char*, countField> kCountFields[] = {
        {"inBandProbes", &timingOverrides::inBandProbes},
        {"outBandCount", &timingOverrides::outBandCount},
        {"qualityRecordEvery", &timingOverrides::qualityRecordEvery},
    };
    timingOverrides timings;
    // A refused field leaves only its own entry empty; the other fields are still read.
    for (const auto& [key, field] : kMsFields) timings.*field = readMs(doc, key);
    for (const auto& [key, field] : kCountFields) timings.*field = readCount(doc, key);
    // This line is logged even when no field held a usable value.
    logMessagef(LogInfo, "Timings: shortened timings from %s in use", shownText(path).c_str());
    return timings;
}

void applyLoopbackTimings(const timingOverrides& timings, loopbackSettings& loopback) {
    // An absent entry keeps the value already in the settings.
    if (timings.heartbeatInterval)
        loopback.heartbeatInterval = *timings.heartbeatInterval;
    if (timings.watchdogTimeout)
        loopback.watchdogTimeout = *timings.watchdogTimeout;
}

}  // namespace mirel
