/*
 * Runs ICMP echo series against many addresses and condenses each series into a loss percentage
 * and a mean RTT. probeAllReturnMap spawns one detached thread per address, and each runs ping().
 * ping() drives a Pinger whose Count, Interval and Timeout come from the arguments, then hands its
 * condensed probeResult to a shared bounded channel. The collector pops results until all are in
 * or a deadline passes, closes the channel, and fills in any address still missing with total
 * loss. icmpQuality carries one address's figures to and from JSON.
 */
#include "mirel/probe/probe.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "mirel/base/json_reader.h"
#include "mirel/base/json_writer.h"
#include "mirel/base/logger.h"
#include "mirel/base/spawn.h"
#include "mirel/probe/pinger.h"

namespace mirel {

namespace {

// Loss text used when no reply is counted or when a series never reports.
constexpr const char* kTotalLoss = "100%";

// Non-positive inputs give 0, and a product that would overflow int64 nanoseconds gives the
// maximum; for example, 5 s times 4 gives 20 s.
std::chrono::nanoseconds saturatingMultiply(std::chrono::nanoseconds span, std::int64_t factor) {
    if (span.count() <= 0 || factor <= 0)
        return std::chrono::nanoseconds(0);
    if (span.count() > std::numeric_limits<std::int64_t>::max() / factor)
        return std::chrono::nanoseconds::max();
    return span * factor;
}

}  // namespace

void icmpQuality::writeJson(JsonWriter& writer) const {
    writer.beginObject();
    writer.key("loss").value(Loss);
    writer.key("rtt").value(Rtt);
    writer.endObject();
}

std::string icmpQuality::toJson() const {
    JsonWriter writer;
    writeJson(writer);
    return writer.take();
}

std::optional<icmpQuality> icmpQuality::fromJson(std::string_view json) {
    JsonObjectReader reader(json);
    icmpQuality quality;
    reader.get("loss", quality.Loss);
    reader.get("rtt", quality.Rtt);
    if (!reader.ok())
        return std::nullopt;
    return quality;
}

std::chrono::nanoseconds secondsToNanoseconds(double seconds) {
    // The negated test also catches NaN, not only zero and negative values.
    if (!(seconds > 0))
        return std::chrono::nanoseconds(0);
    const long double nanos = static_cast<long double>(seconds) * 1e9L;
    // Compared in long double so that huge inputs saturate instead of overflowing the int64 cast;
    // for example, 0.5 gives 500000000 ns.
    if (nanos >= static_cast<long double>(std::numeric_limits<std::int64_t>::max()))
        return std::chrono::nanoseconds::max();
    return std::chrono::nanoseconds(static_cast<std::int64_t>(nanos));
}

probeResult condenseRtts(const std::string& address,
                         const std::vector<std::chrono::nanoseconds>& rtts, std::int64_t count,
                         double wait) {
    // Starts as total loss, which is returned unchanged when no RTT survives the filter.
    probeResult result{address, kTotalLoss, 0};
    std::int64_t counted = 0;
    std::int64_t sum = 0;
    for (auto rtt : rtts) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(rtt).count();
        // Example: with wait 1, count 5 and RTTs of 20.7, 30 and 1500 ms, the milliseconds are 20,
        // 30 and 1500. The 1500 is dropped, leaving counted 2 and sum 50, so the loss is 100 -
        // 200/5 = 60 and the result is "60%" with an RTT of 25.
        if (static_cast<double>(ms) > 1000.0 * wait)
            continue;
        ++counted;
        sum += ms;
    }
    if (counted == 0)
        return result;
    // Here counted is at least 1, so any count <= 0 takes the 100 branch and never reaches the
    // division.
    const std::int64_t loss = counted > count ? 100 : 100 - counted * 100 / count;
    result.Loss = std::to_string(loss) + "%";
    result.Rtt = static_cast<double>(sum) / static_cast<double>(counted);
    return result;
}

void ping(const std::string& address, std::int64_t count, double interval, double wait,
          const std::shared_ptr<Chan<probeResult>>& results) {
    probeResult result{address, kTotalLoss, 0};
    // Its destructor pushes whatever result holds when ping returns, so an early return still
    // reports "100%". It is declared after result, so it is destroyed first and reads a live
    // value.
    struct Deliver {
        const std::shared_ptr<Chan<probeResult>>& queue;
        probeResult& result;
        ~Deliver() {
            // try_push never waits; a full or closed queue only costs a debug line.
            if (queue && !queue->try_push(result))
                logMessage(LogDebug,
                           "Probe: result of " + result.Ip + " dropped, nobody waits for it");
        }
    } deliver{results, result};

    std::string error;
    auto pinger = newPinger(address, error);
    if (!pinger) {
        logMessage(LogError, "Can not use DGRAM ping: " + error);
        return;
    }
    // Clamped into int range while keeping its sign; the Pinger treats values <= 0 as no limit.
    pinger->Count = static_cast<int>(std::clamp<std::int64_t>(
        count, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    pinger->Interval = secondsToNanoseconds(interval);
    // Covers every interval plus the final wait; for example, interval 1, count 5 and wait 2 give
    // 7 s.
    pinger->Timeout = secondsToNanoseconds(interval * static_cast<double>(count) + wait);
    pinger->network = "udp";
    pinger->run();
    // Condensed against the unclamped count, using only RTTs the pinger matched.
    result = condenseRtts(address, pinger->statistics().Rtts, count, wait);
}

std::map<std::string, icmpQuality> probeAllReturnMap(const std::vector<std::string>& addresses,
                                                     std::int64_t count, std::int64_t batch,
                                                     double interval, double wait) {
    std::map<std::string, icmpQuality> qualities;
    if (addresses.empty())
        return qualities;
    // Forced to at least 1 so that the modulo below never divides by zero.
    batch = std::max<std::int64_t>(batch, 1);
    const auto n = static_cast<std::int64_t>(addresses.size());
    // Room for every result, so a series never waits to hand its result over.
    auto results = std::make_shared<Chan<probeResult>>(addresses.size());
    // The length of one series, used both as the pause between batches and as the unit of the
    // deadline.
    const auto series = secondsToNanoseconds(static_cast<double>(count) * interval);

    for (std::int64_t i = 0; i < n; ++i) {
        const std::string& address = addresses[static_cast<std::size_t>(i)];
        spawnDetached("ping", [address, count, interval, wait, results] {
            ping(address, count, interval, wait, results);
        });
        // With batch 3, the loop sleeps after the 3rd, 6th, 9th… spawn, including after the last
        // one when n is a multiple of batch.
        if (i % batch == batch - 1)
            std::this_thread::sleep_for(series);
    }

    const auto start = std::chrono::steady_clock::now();
    // Measured from after the last spawn; for example, n 7, batch 3 and a 5 s series allow 5 × (2
    // + 2) = 20 s.
    const auto allowed = saturatingMultiply(series, n / batch + 2);
    // Avoids overflowing the time point when allowed saturated.
    const auto deadline = allowed >= std::chrono::steady_clock::time_point::max() - start
                              ? std::chrono::steady_clock::time_point::max()
                              : start + allowed;
    for (std::int64_t taken = 0; taken < n; ++taken) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        auto result = results->pop_for(deadline - now);
        // An empty pop ends collection early.
        if (!result)
            break;
        // Keyed by address, so a duplicated address keeps the last result popped.
        qualities[result->Ip] = icmpQuality{result->Loss, result->Rtt};
    }
    // Late series find the queue closed and drop their results at once.
    results->close();

    for (const auto& address : addresses) {
        if (qualities.count(address))
            continue;
        logMessage(LogError, "Probe: cannot get result of " + address + ", set it to all loss");
        qualities[address] = icmpQuality{kTotalLoss, 0};
    }
    return qualities;
}

}  // namespace mirel
