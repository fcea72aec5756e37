#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "mirel/base/guarded.h"

namespace mirel {

// Object-storage settings: bucket and endpoint from the configuration file (or
// a controller redirect); device, instance, user and temporary credentials from
// every successful credentials reply.
struct kestoInfo {
    std::string bucketName;
    std::string endpoint;
    std::string logDir;       // "app_log/" followed by the configured folder
    std::string registerDir;  // "app_log/login_info"
    std::string sn;           // device identifier
    std::string mirelId;      // gateway instance identifier in use
    std::string username;
    std::string id;     // temporary key identifier
    std::string key;    // temporary key secret
    std::string token;  // security token
};

// Log-service settings: project, log store and endpoint from the configuration
// file (project and endpoint also from a redirect); credentials from every
// successful credentials reply.
struct lumoInfo {
    std::string projectName;
    std::string logStoreName;
    std::string endpoint;
    std::string accessId;
    std::string accessKey;
    std::string token;
};

// The agent's holder of its object-storage client. Thread-safe: the settings
// are read and replaced under their own lock, and the client is replaced whole
// by start(). The settings are the same for every holder; what a holder does
// with them is its own.
class kestoHolder {
  public:
    virtual ~kestoHolder() = default;
    // A copy of the current settings.
    kestoInfo basicInfo() const { return settings_.get(); }
    // Changes the settings in place under their lock.
    void updateBasicInfo(const std::function<void(kestoInfo&)>& change) {
        settings_.update(change);
    }
    // Replaces the client with one built from endpoint, id, key and token. The
    // slot is overwritten (with no client) even when building fails.
    // Returns an error text, empty on success.
    virtual std::string start() = 0;
    virtual bool hasClient() const = 0;
    // Uploads the file at `path` unchanged as one dated object; `kind` is "sdk"
    // for agent.log and "app" for app.log. Error text, empty on success.
    virtual std::string uploadFile(const std::string& path, const std::string& kind) = 0;
    // Appends this sign-in to the monthly login record. Failures are ignored.
    // Runs on the caller's task.
    virtual void recordLoginInfo() = 0;
    // Process end: ends requests in flight (they fail at once), refuses new
    // operations and waits up to `timeout` for running ones. True when none is
    // left running.
    virtual bool shutdown(std::chrono::milliseconds timeout) {
        (void)timeout;
        return true;  // a holder with no requests of its own has nothing to stop
    }

  private:
    Guarded<kestoInfo> settings_;
};

// The agent's holder of its log-service client. Thread-safe like kestoHolder.
class lumoHolder {
  public:
    virtual ~lumoHolder() = default;
    // A copy of the current settings.
    lumoInfo info() const { return settings_.get(); }
    // Changes the settings in place under their lock.
    void updateInfo(const std::function<void(lumoInfo&)>& change) { settings_.update(change); }
    // Builds and installs a client from `info` (kept installed even when the
    // probe fails), then probes the log store. Error text, empty on success.
    virtual std::string init(const lumoInfo& info) = 0;
    // Like init, but the probe must not hold up the caller: the client is
    // installed before this returns and the probe runs in the background. When
    // the probe fails, `onProbeFailed` gets the error text (on the probe's
    // thread); the caller logs it and raises notification 2. This default runs
    // the probe on the caller's thread; lumoClient overrides it.
    virtual void initAsync(const lumoInfo& info,
                           std::function<void(const std::string&)> onProbeFailed) {
        const std::string error = init(info);
        if (!error.empty() && onProbeFailed)
            onProbeFailed(error);
    }
    virtual bool hasClient() const = 0;
    // Sends one record with `fields` under `topic`; logs the outcome, never throws.
    virtual void lumoLog(const std::map<std::string, std::string>& fields,
                         const std::string& topic) = 0;

  private:
    Guarded<lumoInfo> settings_;
};

}  // namespace mirel
