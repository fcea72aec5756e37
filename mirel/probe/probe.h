#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirel/base/chan.h"

namespace mirel {

class JsonWriter;

// The probe result of one address, as reported to the controller:
// {"loss": "40%", "rtt": 30}.
struct icmpQuality {
    std::string Loss;  // whole percent followed by "%"
    double Rtt = 0;    // mean round trip of the counted replies, ms; 0 when none

    void writeJson(JsonWriter& writer) const;
    std::string toJson() const;  // compact
    // Keys match ignoring case; a value of the wrong type fails.
    static std::optional<icmpQuality> fromJson(std::string_view json);

    bool operator==(const icmpQuality&) const = default;
};

// What one ping series hands back.
struct probeResult {
    std::string Ip;  // the address as passed in
    std::string Loss;
    double Rtt = 0;
};

// Condenses the round-trip times of one series: each is taken in whole
// milliseconds (truncated); one above 1000 x `wait` ms is discarded. No counted
// time gives "100%" and 0; otherwise the loss is 100 - counted*100/count
// (integer division), or 100 when more were counted than `count`, and the RTT
// is the mean of the counted milliseconds.
probeResult condenseRtts(const std::string& address,
                         const std::vector<std::chrono::nanoseconds>& rtts, std::int64_t count,
                         double wait);

// One ping series against `address`: `count` echoes `interval` seconds apart,
// ending after the count-th reply or after interval*count + wait seconds.
// Puts exactly one probeResult into `results` before it returns, whatever
// happens (an address that cannot be resolved or a socket that cannot be
// opened gives "100%" and 0). The put never waits: a full or closed queue drops
// the result. Blocks the caller for the length of the series.
void ping(const std::string& address, std::int64_t count, double interval, double wait,
          const std::shared_ptr<Chan<probeResult>>& results);

// Probes every address with ping(), `batch` series at a time with count x
// interval seconds between batches (a batch size below 1 counts as 1), and
// collects the results until all are in or (n/batch + 2) x count x interval
// seconds have passed. Every address of the list gets an entry; one without a
// result by then is logged and counted as "100%", 0. Returns at that deadline
// at the latest: series still running end on their own and their results are
// dropped. An empty list gives an empty map. Thread-safe; keeps no state.
std::map<std::string, icmpQuality> probeAllReturnMap(const std::vector<std::string>& addresses,
                                                     std::int64_t count, std::int64_t batch,
                                                     double interval, double wait);

// Seconds as whole nanoseconds, truncated; NaN and negative values give 0 and
// values beyond the range saturate.
std::chrono::nanoseconds secondsToNanoseconds(double seconds);

}  // namespace mirel
