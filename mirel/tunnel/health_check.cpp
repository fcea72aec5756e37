/*
 * Runs a tunnel's health check on one task that repeats a cycle until stopped. Each cycle starts a
 * detached out-band ping series to the server address, sends paced in-band probes sealed with the
 * peer's current key, times the replies taken from the replies channel, and then waits a bounded
 * time for the out-band result. Both results go into the record handed to the report hook. Full
 * in-band loss resends the online message, and every reportEveryCycles cycles the device reports
 * its statistics.
 */
#include "mirel/tunnel/health_check.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "mirel/base/logger.h"
#include "mirel/base/spawn.h"
#include "mirel/probe/probe.h"
#include "mirel/tunnel/wire_format.h"

namespace mirel {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait of the health check looks at its stop signal.
constexpr std::chrono::milliseconds kStopCheck{100};
// Extra time granted to an out-band series beyond its own bound before the
// cycle counts it as lost.
constexpr std::chrono::seconds kOutBandGrace{5};

constexpr std::size_t kProbeOffset = kMessageHeaderSize;  // the probe packet inside the message
constexpr std::size_t kProbeSize = kInBandProbeTemplate.size();

}  // namespace

// Rtt is the mean of the counted replies and Loss an integer percent: 7 counted of 10 probes with
// sumMs 140 give Rtt 20 and Loss 100 - 700/10 = 30. No probes, or more counted than probes, report
// full loss.
healthResult condenseInBand(std::int64_t counted, std::int64_t sumMs, int probes) {
    healthResult result;
    result.Rtt = counted > 0 ? static_cast<double>(sumMs) / static_cast<double>(counted) : 0;
    if (probes <= 0 || counted > probes) {
        result.Loss = 100;
    } else {
        result.Loss = 100 - counted * 100 / probes;
    }
    return result;
}

// The last character is dropped unread as the percent sign, and the rest must parse whole: "12.5%"
// gives 12, truncated. Text under two characters, a parse error, trailing bytes, or a non-finite
// or over-large value give 0.
std::int64_t parseOutBandLoss(const std::string& text) {
    if (text.size() < 2)
        return 0;
    const char* first = text.data();
    const char* last = text.data() + text.size() - 1;  // without the "%"
    double value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last || !std::isfinite(value) || std::fabs(value) > 1e15)
        return 0;
    return static_cast<std::int64_t>(value);
}

healthCheck::healthCheck(std::shared_ptr<wgDevice> device,
                         std::shared_ptr<Chan<healthInfo>> replies, healthCheckSettings settings,
                         hooks callbacks)
    : device_(std::move(device)),
      replies_(std::move(replies)),
      settings_(settings),
      hooks_(std::move(callbacks)),
      random_(std::random_device{}()) {}

healthCheck::~healthCheck() {
    stop();
}

void healthCheck::start() {
    // A stopped check is never restarted, and a running one is not spawned twice.
    if (task_.joinable() || stop_.closed())
        return;
    task_ = spawn("healthCheck", [this] { run(); });
}

void healthCheck::stop() {
    stop_.close();
    // A stop from the task itself only closes the signal, since a thread cannot join itself; the
    // loop then ends at its next stop check.
    if (task_.joinable() && task_.get_id() != std::this_thread::get_id())
        task_.join();
}

void healthCheck::run() {
    logMessage(LogDebug, "Goroutine(healthCheck): Start");
    struct ending {
        ~ending() { logMessage(LogDebug, "Goroutine(healthCheck): Stop"); }
    } end;

    // Out-band results of this run; a series still running when the run ends
    // puts its result here and nobody reads it.
    auto outBand = std::make_shared<Chan<probeResult>>(5);
    // The series' own length plus kOutBandGrace: interval 1 s, count 10 and wait 2 s give 10 + 2 +
    // 5 = 17 s.
    const auto outBandBound = secondsToNanoseconds(settings_.outBandInterval *
                                                       static_cast<double>(settings_.outBandCount) +
                                                   settings_.outBandWait) +
                              kOutBandGrace;
    tunnelStatistic record;
    int cycles = 0;

    while (!stop_.closed()) {
        const std::string server = hooks_.serverAddress ? hooks_.serverAddress() : std::string();
        const healthCheckSettings s = settings_;
        spawnDetached("ping", [server, s, outBand] {
            ping(server, s.outBandCount, s.outBandInterval, s.outBandWait, outBand);
        });

        const auto inBand = innerPing();
        if (!inBand)
            return;

        std::optional<probeResult> out;
        const auto outDeadline = Clock::now() + outBandBound;
        while (!(out = outBand->pop_for(kStopCheck))) {
            if (stop_.closed())
                return;
            if (Clock::now() >= outDeadline) {
                logMessage(LogError,
                           "HealthCheck: no out-band result for " + server + ", counted as lost");
                // parseOutBandLoss turns this "100%" into a loss of 100.
                out = probeResult{server, "100%", 0};
                break;
            }
        }

        record.InBandRtt = inBand->Rtt;
        record.InBandLoss = inBand->Loss;
        record.OutBandRtt = out->Rtt;
        record.OutBandLoss = parseOutBandLoss(out->Loss);

        if (record.InBandLoss == 100) {
            logMessage(LogError, "Tunnel: Inband probe is 100%, try re-online to fix");
            device_->sendUdpOnline();
        }
        if (++cycles >= settings_.reportEveryCycles) {
            device_->reportTunnelStatistic();
            cycles = 0;
        }
        if (hooks_.report)
            hooks_.report(record);
    }
}

std::optional<healthResult> healthCheck::innerPing() {
    const int probes = std::clamp(settings_.inBandProbes, 0, 256);  // the sequence is one byte
    // A fresh random id per series, written high byte first into bytes 24 and 25, lets late
    // replies of earlier series be skipped.
    const auto id = static_cast<std::uint16_t>(random_() >> 16);

    // One message per series, patched in place for each probe.
    std::array<std::uint8_t, kProbeOffset + kProbeSize + kTagSize> message{};
    std::array<std::uint8_t, kProbeSize> probe = kInBandProbeTemplate;
    probe[24] = static_cast<std::uint8_t>(id >> 8);
    probe[25] = static_cast<std::uint8_t>(id);

    // A slot stays empty when its probe was not sent, so a reply to it is ignored.
    std::vector<std::optional<Clock::time_point>> sent(static_cast<std::size_t>(probes));
    const auto start = Clock::now();
    const auto deadline = start + settings_.inBandWindow;
    auto nextSend = start;
    int next = 0;
    std::int64_t counted = 0, sumMs = 0;
    bool keyMissingLogged = false;

    for (;;) {
        if (stop_.closed())
            return std::nullopt;
        const auto now = Clock::now();
        if (now >= deadline)
            break;
        // Sends follow the schedule from start, not the last send: if the probe due at 200 ms goes
        // out only at 350 ms, the one due at 300 ms follows at once, because continue skips the
        // wait.
        if (next < probes && now >= nextSend) {
            probe[27] = static_cast<std::uint8_t>(next);
            std::copy(probe.begin(), probe.end(), message.begin() + kProbeOffset);
            sent[static_cast<std::size_t>(next)] = sendProbe(message, keyMissingLogged);
            ++next;
            nextSend += settings_.inBandInterval;
            continue;
        }
        // Wakes at the deadline, the next stop check or the next due probe, whichever comes first.
        auto wake = std::min(deadline, now + kStopCheck);
        if (next < probes)
            wake = std::min(wake, nextSend);
        const auto reply = replies_->pop_for(wake - now);
        if (!reply || reply->id != id)
            continue;  // another series' reply is dropped too
        if (reply->sequence >= sent.size() || !sent[reply->sequence])
            continue;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            Clock::now() - *sent[reply->sequence])
                            .count();
        // A reply slower than inBandReplyLimit counts as a lost probe.
        if (ms <= settings_.inBandReplyLimit.count()) {
            ++counted;
            sumMs += ms;
        }
    }
    return condenseInBand(counted, sumMs, probes);
}

}  // namespace mirel

namespace mirel {

// Seals and sends one probe under the peer's next counter and returns when it left. It returns
// nothing when there is no peer, no key in the current slot, no counter left, or the seal fails.
std::optional<std::chrono::steady_clock::time_point> healthCheck::sendProbe(
    std::array<std::uint8_t, 80>& message, bool& keyMissingLogged) {
    peerStruct* peer = device_->peer();
    if (!peer)
        return std::nullopt;
    // Index and key are read for each probe, so header and seal always agree.
    const std::uint8_t slot = device_->tunnelKeyIndex();
    const TunnelKey* key = peer->keys().get(slot);
    if (!key) {
        // The flag lives for one series, so this error is logged at most once per series.
        if (!keyMissingLogged)
            logMessagef(LogError, "HealthCheck: no key in slot %u, in-band probes are not sent",
                        static_cast<unsigned>(slot));
        keyMissingLogged = true;
        return std::nullopt;
    }
    const std::optional<std::uint64_t> counter = peer->nextCounter();
    if (!counter)
        return std::nullopt;  // the device closes: nothing more is sealed
    writeDataHeader(message, device_->zantivpnId(), slot, *counter);
    std::array<std::uint8_t, 12> nonce;
    writeNonce(nonce, *counter);
    if (!cipher_.seal(*key, nonce, message.data() + kMessageHeaderSize,
                      kInBandProbeTemplate.size()))
        return std::nullopt;
    const auto sentAt = std::chrono::steady_clock::now();
    peer->SendBuffer(message);  // a probe that does not leave simply counts as lost
    return sentAt;
}

}  // namespace mirel
