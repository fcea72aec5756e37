#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mirel {

class JsonWriter;

// One tunnel-quality record, built by the health check once per cycle.
struct tunnelStatistic {
    double InBandRtt = 0;          // ms; 0 when no in-band probe of the cycle was answered
    double OutBandRtt = 0;         // ms; 0 when no out-band echo was answered
    std::int64_t InBandLoss = 0;   // percent
    std::int64_t OutBandLoss = 0;  // percent
    std::int64_t RxBytes = 0;      // bytes received by the device since it was created
    std::int64_t TxBytes = 0;      // bytes sent by the device since it was created

    void writeJson(JsonWriter& writer) const;
    // Compact JSON, as it travels on the loopback link.
    std::string toJson() const;
    // Keys match ignoring case; a value of the wrong type fails the decode.
    static std::optional<tunnelStatistic> fromJson(std::string_view json);

    bool operator==(const tunnelStatistic&) const = default;
};

}  // namespace mirel
