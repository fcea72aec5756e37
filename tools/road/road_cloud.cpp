/*
 * Runs an object store and a log service side by side, both built in the constructor from the road
 * values and settings. start brings up the store and then the log service, stopping the store
 * again if the log service fails. It returns an empty string or a prefixed error. stop takes them
 * down in reverse order, and the destructor calls it.
 */
#include "tools/road/road_cloud.h"

namespace mirel::sim {

roadCloud::roadCloud(const roadValues& road, roadCloudSettings settings)
    : settings_(std::move(settings)),
      token_(road.stsToken),
      store_(makeStore(road, settings_)),
      log_(makeLog(road, settings_)) {}

roadCloud::~roadCloud() {
    stop();
}

std::string roadCloud::start() {
    if (auto error = startStore(); !error.empty())
        return "object store: " + error;
    if (auto error = startLog(); !error.empty()) {
        stopStore();
        return "log service: " + error;
    }
    return {};
}

void roadCloud::stop() {
    stopLog();
    stopStore();
}

nlohmann::json roadCloud::configKeys(const std::string& filePath) const {
    return {{"KestoEndPoint", storeEndpoint()},
            {"KestoBucketName", settings_.bucket},
            {"KestoFilePath", filePath},
            {"LumoEndpoint", logEndpoint()},
            {"LumoProjectName", settings_.project},
            {"LumoLogStoreName", settings_.logStore}};
}

std::size_t roadCloud::refusedForCredentials() const {
    return storeRefusals() + logRefusals();
}

// Joins the contents as key=value with single spaces between them; a record without contents gives
// an empty string.
std::string describeRecord(const lumo::Log& record) {
    std::string text;
    for (const auto& content : record.contents()) {
        if (!text.empty())
            text += " ";
        text += content.key() + "=" + content.value();
    }
    return text;
}

}  // namespace mirel::sim
