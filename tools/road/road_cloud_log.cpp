// The log-service half of roadCloud.
#include "tools/log_service_sim/log_service_sim.h"
#include "tools/road/road_cloud.h"

namespace mirel::sim {
namespace {

// The log service answers 401 only to a wrong key id, signature or token.
constexpr int kCredentialsRefused = 401;

}  // namespace

void roadCloud::logDeleter::operator()(LogServiceSim* log) const {
    delete log;
}

// Builds the log-service simulator from the run's values. The project and log store come from the
// settings, and the key id, secret and security token come from the road values, so the simulator
// is set up to accept the run's credentials.
std::unique_ptr<LogServiceSim, roadCloud::logDeleter> roadCloud::makeLog(
    const roadValues& road, const roadCloudSettings& settings) {
    LogServiceConfig config;
    config.project = settings.project;
    config.logStore = settings.logStore;
    config.accessKeyId = road.asKeyId;
    config.accessKeySecret = road.asKeySecret;
    config.securityToken = road.stsToken;
    return std::unique_ptr<LogServiceSim, logDeleter>(new LogServiceSim(config));
}

std::string roadCloud::startLog() {
    // A port of 0 leaves the choice to the listener; in that case the failure reason names port 0.
    if (!log_->start(settings_.logPort))
        return "cannot listen on port " + std::to_string(settings_.logPort);
    return {};
}

void roadCloud::stopLog() {
    log_->stop();
}

std::string roadCloud::logEndpoint() const {
    return log_->endpoint();
}

std::vector<lumo::Log> roadCloud::acceptedRecords(const std::string& topic) const {
    std::vector<lumo::Log> records;
    // Groups of other topics are skipped. Records keep their groups' arrival order and, within a
    // group, their order in it.
    for (const auto& group : log_->groups())
        if (group.topic() == topic)
            for (const auto& record : group.logs()) records.push_back(record);
    return records;
}

std::size_t roadCloud::logRefusals() const {
    std::size_t refused = 0;
    // Only attempts answered with 401 are counted; refusals with any other status are left out.
    for (const auto& attempt : log_->attempts())
        if (attempt.status == kCredentialsRefused)
            ++refused;
    return refused;
}

}  // namespace mirel::sim
