/*
 * Turns tunnel statistics into notifications, server exclusions and averaged log-service records.
 * The reporter task pops each record with its session, notifies, feeds the accumulator, and
 * excludes the current server after a loss run. Every averageOver-th record becomes a field map on
 * a small bounded queue, which a separate poster task drains into lumoLog, so a slow post only
 * drops records. The destructor closes stop_ and the queue, then joins both tasks.
 */
#include "mirel/shipping/quality_reporter.h"

#include <atomic>
#include <charconv>

#include "mirel/base/chan.h"
#include "mirel/base/logger.h"
#include "mirel/base/signal.h"
#include "mirel/base/task_set.h"
#include "mirel/base/util.h"
#include "mirel/model/api_response.h"

namespace mirel {
namespace {

// How often a waiting task of the reporter looks whether it should end.
constexpr std::chrono::milliseconds kStopCheck{200};

}  // namespace

std::string formatRttMs(double ms) {
    char buffer[512];  // room for the longest fixed form of a double
    // Fixed notation without a precision gives the shortest digits that round-trip, so 30.5
    // becomes "30.5". On failure the result falls back to "0ms".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, ms, std::chars_format::fixed);
    if (result.ec != std::errc())
        return "0ms";
    return std::string(buffer, result.ptr) + "ms";
}

tunnelQualityAccumulator::outcome tunnelQualityAccumulator::add(const tunnelStatistic& record) {
    outcome result;
    inBandLossSum_ += record.InBandLoss;
    outBandLossSum_ += record.OutBandLoss;
    // Example with averageOver 5: RTTs 10, 20, 30 and 40 plus one record at 100 % in-band loss
    // give an inBandRtt of 100/5 = 20ms.
    if (record.InBandLoss != 100)
        inBandRttSum_ += record.InBandRtt;
    if (record.OutBandLoss != 100)
        outBandRttSum_ += record.OutBandRtt;

    // Only in-band total loss extends the run. Any other value resets it, so losses 100, 100, 99
    // leave the run at 0.
    lossRun_ = record.InBandLoss == 100 ? lossRun_ + 1 : 0;
    // A non-positive averageOver is treated as 1, so every record is averaged on its own and the
    // modulo never divides by zero.
    const int every = settings_.averageOver > 0 ? settings_.averageOver : 1;
    fiveCounter_ = (fiveCounter_ + 1) % every;

    // The test is equality, followed by a reset. With a limit of 8, records 8 and 16 of one
    // unbroken run each report serverInvalid.
    if (lossRun_ == settings_.lossRunLimit) {
        result.serverInvalid = true;
        lossRun_ = 0;
    }
    if (fiveCounter_ == 0) {
        // The divisor is the count of records, also when some were left out of an RTT sum.
        result.averaged["inBandLoss"] = std::to_string(inBandLossSum_ / every) + "%";
        result.averaged["outBandLoss"] = std::to_string(outBandLossSum_ / every) + "%";
        result.averaged["inBandRtt"] = formatRttMs(inBandRttSum_ / every);
        result.averaged["outBandRtt"] = formatRttMs(outBandRttSum_ / every);
        result.averaged["rxBytes"] = formatBytes(record.RxBytes);
        result.averaged["txBytes"] = formatBytes(record.TxBytes);
        inBandLossSum_ = outBandLossSum_ = 0;
        inBandRttSum_ = outBandRttSum_ = 0;
    }
    return result;
}

namespace {

using fieldMap = std::map<std::string, std::string>;

class continuousQualityReporter final : public tunnelQualityReporter {
  public:
    continuousQualityReporter(recordStore& records, agentQueues& queues, lumoHolder& lumo,
                              qualityReporterSettings settings)
        : records_(records),
          queues_(queues),
          lumo_(lumo),
          sums_(settings),
          posts_(settings.postQueueCapacity) {}
    ~continuousQualityReporter() override {
        stop_.close();
        posts_.close();
        tasks_.joinAll();
    }

    void start() override {
        if (started_.exchange(true))
            return;
        tasks_.start("continuousReportTunnelQuality", [this] { run(); });
        tasks_.start("tunnelQualityPoster", [this] { post(); });
    }

  private:
    void run() {
        logMessage(LogDebug, "HealthCheck: Start");
        auto& records = queues_.tunnelStatisticChannel();
        while (!stop_.closed()) {
            // A record's notifications belong to the sign-in session it arrived
            // in; its figures count whatever the session (a Logout leaves the
            // ended tunnel's last records queued).
            const auto entry = records.pop_for(kStopCheck);
            // pop_for returns empty after kStopCheck, so stop_ is rechecked at least that often.
            // Once the channel is closed and drained, the task ends.
            if (entry)
                handle(entry->record, entry->session);
            else if (records.closed())
                return;
        }
    }

    void handle(const tunnelStatistic& record, std::uint64_t session) {
        apiExtraInfo extra;
        extra.TunnelQuality = record;
        notify(session, generateApiResponseByCodeWithExtraInfo(code::TunnelStatistic, extra));

        const auto outcome = sums_.add(record);
        // The excluded server is the tunnel's current ServerIp as read now from records_, not one
        // carried in the statistic.
        if (outcome.serverInvalid) {
            logMessage(LogError,
                       "Zantivpn: current agw seem to be invalid, client change agw spontaneously");
            notify(session, generateApiResponseByCode(code::ServerInvalid));
            records_.addExcludedServer(records_.tunInfo().ServerIp, true);
        }
        if (outcome.averaged.empty())
            return;

        const deviceInfoGroup device = records_.deviceInfo();
        const userInfoGroup user = records_.userInfo();
        fieldMap fields = outcome.averaged;
        fields["sn"] = device.sn;
        fields["cloudBoxId"] = user.cloudBoxId;
        fields["username"] = user.userName;
        fields["version"] = device.boxVersion;
        fields["os"] = device.os;
        // try_push never waits. When postQueueCapacity maps are already queued, this one is
        // dropped, so statistics and notifications keep pace.
        if (!posts_.try_push(std::move(fields)))
            logMessage(LogError, "Lumo: log service is behind, tunnel-quality record dropped");
    }

    // The notification queue's put waits while the queue is full, until the end
    // of the reporter or of the session.
    void notify(std::uint64_t session, const std::string& text) {
        auto& notifications = queues_.notificationChannel();
        while (!stop_.closed()) {
            // The loop ends once the push succeeds, the queue closes, or the queue moves to
            // another session. A notification from an ended session is then discarded instead of
            // blocking.
            if (notifications.push_for(session, text, kStopCheck) || notifications.closed() ||
                notifications.session() != session)
                return;
        }
    }

    void post() {
        while (!stop_.closed()) {
            // pop blocks until a map arrives or the queue is closed. A map popped after stop_
            // closes is not posted.
            auto fields = posts_.pop();
            if (!fields || stop_.closed())
                return;
            lumo_.lumoLog(*fields, "tunnelQuality");
        }
    }

    recordStore& records_;
    agentQueues& queues_;
    lumoHolder& lumo_;
    tunnelQualityAccumulator sums_;  // the reporter task's alone
    Chan<fieldMap> posts_;
    std::atomic<bool> started_{false};
    Signal stop_;
    taskSet tasks_;
};

}  // namespace

std::unique_ptr<tunnelQualityReporter> makeTunnelQualityReporter(recordStore& records,
                                                                 agentQueues& queues,
                                                                 lumoHolder& lumo,
                                                                 qualityReporterSettings settings) {
    return std::make_unique<continuousQualityReporter>(records, queues, lumo, settings);
}

}  // namespace mirel
