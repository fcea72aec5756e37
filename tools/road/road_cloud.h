#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumo/log.pb.h"
#include "tools/road/road_values.h"

namespace mirel::sim {

class ObjectStoreSim;
class LogServiceSim;

// Names of the cloud side of one run; the desktop program learns them from its
// configuration file, as a deployment ships them.
struct roadCloudSettings {
    std::string bucket = "velmora-logs";
    std::string project = "velmora";
    std::string logStore = "tunnel-quality";
    std::uint16_t storePort = 0;  // 0: the kernel picks one
    std::uint16_t logPort = 0;
};

// The cloud side of one run of the road: the object-store simulator (one
// bucket) and the log-service simulator (one project and log store), both on
// 127.0.0.1 of the network namespace start() runs in, accepting only requests
// signed with the run's cloud credentials and carrying its token (the ones the
// controller simulator hands out), and what reached them. Thread-safe.
//
// Each simulator is reached from a file of its own (road_cloud_store.cpp,
// road_cloud_log.cpp), so this header and its users need neither's header.
class roadCloud {
  public:
    explicit roadCloud(const roadValues& road, roadCloudSettings settings = {});
    ~roadCloud();
    roadCloud(const roadCloud&) = delete;
    roadCloud& operator=(const roadCloud&) = delete;

    // Starts both simulators; the reason on failure, empty on success.
    std::string start();
    void stop();

    const roadCloudSettings& settings() const { return settings_; }
    // IP endpoints without a scheme ("127.0.0.1:<port>"): plain HTTP, path-style
    // object names and the log service's proxy form.
    std::string storeEndpoint() const;
    std::string logEndpoint() const;
    // The configuration-file keys for this cloud side: "KestoEndPoint",
    // "KestoBucketName", "KestoFilePath" (`filePath`), "LumoEndpoint",
    // "LumoProjectName", "LumoLogStoreName".
    nlohmann::json configKeys(const std::string& filePath) const;

    ObjectStoreSim& objectStore() { return *store_; }
    LogServiceSim& logService() { return *log_; }

    struct object {
        std::string bytes;
        bool appendable = false;
    };
    // Every object the bucket holds now, by name.
    std::map<std::string, object> storedObjects() const;
    // The positions that the appends to `key` asked for, in arrival order
    // (appends with a bad signature left out).
    std::vector<long long> appendPositions(const std::string& key) const;
    // The records of `topic` in the record groups the log service accepted, in arrival order.
    std::vector<lumo::Log> acceptedRecords(const std::string& topic) const;
    // Requests either simulator refused for their signature, key or token.
    std::size_t refusedForCredentials() const;

  private:
    struct storeDeleter {
        void operator()(ObjectStoreSim* store) const;
    };
    struct logDeleter {
        void operator()(LogServiceSim* log) const;
    };
    static std::unique_ptr<ObjectStoreSim, storeDeleter> makeStore(
        const roadValues& road, const roadCloudSettings& settings);
    static std::unique_ptr<LogServiceSim, logDeleter> makeLog(const roadValues& road,
                                                              const roadCloudSettings& settings);
    std::string startStore();
    std::string startLog();
    void stopStore();
    void stopLog();
    std::size_t storeRefusals() const;
    std::size_t logRefusals() const;

    const roadCloudSettings settings_;
    const std::string token_;
    std::unique_ptr<ObjectStoreSim, storeDeleter> store_;
    std::unique_ptr<LogServiceSim, logDeleter> log_;
};

// "key=value" pairs of a record's contents, blank-separated, in record order.
std::string describeRecord(const lumo::Log& record);

}  // namespace mirel::sim
