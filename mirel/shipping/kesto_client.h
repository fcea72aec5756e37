#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kesto/client.h"
#include "mirel/base/wait_group.h"
#include "mirel/model/cloud_holders.h"

namespace mirel {

// Date and time fields in the core's fixed zone (UTC+8), as object names use them.
struct zoneTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};
zoneTime toZoneTime(std::chrono::system_clock::time_point when);

// "<logDir>/<sn>/<yyyy-mm-dd>/<hh:mm:ss>-<kind>"
std::string logUploadKey(const kestoInfo& info, const zoneTime& t, const std::string& kind);
// "<registerDir>/<mirelId>/<yyyy-mm>/<username>"
std::string loginRecordKey(const kestoInfo& info, const zoneTime& t);
// "<yyyy-mm-dd hh:mm:ss> <sn>\n"
std::string loginRecordLine(const kestoInfo& info, const zoneTime& t);

// Settings a test may change; production uses the defaults.
struct kestoClientSettings {
    std::function<std::chrono::system_clock::time_point()> now = [] {
        return std::chrono::system_clock::now();
    };
    // Extra options for every client built by start() (time limits, name pins).
    std::vector<kesto::ClientOption> clientOptions;
};

// The agent's object-storage shipping client: the current kesto client plus the
// shipping settings. Thread-safe: settings and the client are read and replaced
// under their locks, and every operation works to its end with the client and
// settings it took when it began.
class kestoClient : public kestoHolder {
  public:
    explicit kestoClient(kestoClientSettings settings = {});
    ~kestoClient() override;

    // Builds a client from endpoint, id, key and token. On error the slot holds
    // no client afterwards (uploads are skipped until a later start succeeds).
    std::string start() override;
    bool hasClient() const override;
    std::string uploadFile(const std::string& path, const std::string& kind) override;
    // Does nothing when no client exists or after shutdown().
    void recordLoginInfo() override;

    void setBucketName(const std::string& v) {
        updateBasicInfo([&](kestoInfo& i) { i.bucketName = v; });
    }
    void setLogDir(const std::string& v) {
        updateBasicInfo([&](kestoInfo& i) { i.logDir = v; });
    }
    void setRegisterDir(const std::string& v) {
        updateBasicInfo([&](kestoInfo& i) { i.registerDir = v; });
    }
    void setSn(const std::string& v) {
        updateBasicInfo([&](kestoInfo& i) { i.sn = v; });
    }
    void setMirelId(const std::string& v) {
        updateBasicInfo([&](kestoInfo& i) { i.mirelId = v; });
    }
    void setUsername(const std::string& v) {
        updateBasicInfo([&](kestoInfo& i) { i.username = v; });
    }
    void setEndpoint(const std::string& v) {
        updateBasicInfo([&](kestoInfo& i) { i.endpoint = v; });
    }
    void setId(const std::string& v) {
        updateBasicInfo([&](kestoInfo& i) { i.id = v; });
    }
    void setKey(const std::string& v) {
        updateBasicInfo([&](kestoInfo& i) { i.key = v; });
    }
    void setToken(const std::string& v) {
        updateBasicInfo([&](kestoInfo& i) { i.token = v; });
    }

    // The current client (null before the first successful start).
    std::shared_ptr<kesto::Client> client() const;

    // For the agent's shutdown: ends requests in flight (they fail at once),
    // refuses new operations and waits up to `timeout` for running ones.
    // Returns true when none is left running.
    bool shutdown(std::chrono::milliseconds timeout) override;

  private:
    // Counts an operation in; false after shutdown.
    bool enter();

    kestoClientSettings settings_;
    mutable std::mutex mutex_;  // guards client_
    std::shared_ptr<kesto::Client> client_;
    std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
    WaitGroup running_;
};

}  // namespace mirel
