#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "mirel/model/agent_queues.h"
#include "mirel/model/cloud_holders.h"
#include "mirel/model/record_store.h"
#include "mirel/model/tunnel_quality_reporter.h"
#include "mirel/model/tunnel_statistic.h"

namespace mirel {

// Settings of the desktop program's tunnel-quality reporter.
struct qualityReporterSettings {
    // Records averaged into one log-service record.
    int averageOver = 5;
    // Consecutive records with 100 % in-band loss that make the server invalid.
    int lossRunLimit = 8;
    // Log-service records waiting for the poster. When it is this far behind
    // (the log service is slow or retrying), a new record is dropped with a log
    // line instead of holding up the reporter.
    std::size_t postQueueCapacity = 4;
};

// The running sums of `continuousReportTunnelQuality`, kept apart from its task
// so the arithmetic can be followed (and tested) record by record.
class tunnelQualityAccumulator {
  public:
    explicit tunnelQualityAccumulator(qualityReporterSettings settings = {})
        : settings_(settings) {}

    struct outcome {
        bool serverInvalid = false;  // the loss run reached its limit (then reset)
        // Every `averageOver`-th record: the averaged fields of the log-service
        // record ("inBandLoss", "outBandLoss", "inBandRtt", "outBandRtt",
        // "rxBytes", "txBytes"); empty otherwise.
        std::map<std::string, std::string> averaged;
    };
    outcome add(const tunnelStatistic& record);

  private:
    const qualityReporterSettings settings_;
    std::int64_t inBandLossSum_ = 0, outBandLossSum_ = 0;
    double inBandRttSum_ = 0, outBandRttSum_ = 0;
    int lossRun_ = 0;
    int fiveCounter_ = 0;
};

// A milliseconds figure in plain decimal notation with the fewest digits that
// read back as the same double, followed by "ms": 8 -> "8ms", 30.5 -> "30.5ms".
std::string formatRttMs(double ms);

// The desktop program's quality reporter (see tunnel_quality_reporter.h). The
// log-service record goes to a bounded queue served by a poster task of its
// own, so a slow log service never delays the notifications nor the count of
// lost cycles that leads to notification 4. Both tasks end at destruction.
// It reads the device, user and tunnel records from `records` and adds the
// invalid server there, takes the quality records from and puts notifications
// on `queues`, and posts to `lumo`; all three must outlive the reporter.
std::unique_ptr<tunnelQualityReporter> makeTunnelQualityReporter(
    recordStore& records, agentQueues& queues, lumoHolder& lumo,
    qualityReporterSettings settings = {});

}  // namespace mirel
