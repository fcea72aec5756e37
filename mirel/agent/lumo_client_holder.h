#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "mirel/shipping/cloud_holders.h"

namespace mirel {

// One log-service client, built from one set of temporary credentials.
// Provided by the log-service module; thread-safe.
class lumoShippingClient {
public:
    virtual ~lumoShippingClient() = default;
    // Fetches the log store named by `settings` as a probe. Error text, empty on success.
    virtual std::string probe(const lumoInfo& settings) = 0;
    // Posts one record group with `fields` under `topic`, with the client's retries.
    // Error text, empty on success.
    virtual std::string putLogs(const lumoInfo& settings,
                                const std::map<std::string, std::string>& fields,
                                const std::string& topic) = 0;
};

// Builds a client from `settings` (endpoint, accessId, accessKey, token);
// nullptr and a reason in `error` when it cannot.
using lumoClientFactory =
    std::function<std::shared_ptr<lumoShippingClient>(const lumoInfo& settings, std::string* error)>;

// The agent's log-service holder: the settings record and the client slot,
// replaced whole by every init(). Thread-safe.
//
// Without a factory, init() reports that no log-service client is available and
// lumoLog() logs that the client is not ready.
class lumoClientHolder final : public lumoHolder {
public:
    explicit lumoClientHolder(lumoClientFactory factory = {});

    lumoInfo info() const override;
    void updateInfo(const std::function<void(lumoInfo&)>& change) override;
    std::string init(const lumoInfo& info) override;
    bool hasClient() const override;
    void lumoLog(const std::map<std::string, std::string>& fields,
                 const std::string& topic) override;

private:
    std::shared_ptr<lumoShippingClient> client() const;

    const lumoClientFactory factory_;
    mutable std::mutex mutex_;
    lumoInfo info_;
    std::shared_ptr<lumoShippingClient> client_;
};

}  // namespace mirel
