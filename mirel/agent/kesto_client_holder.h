#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "mirel/shipping/cloud_holders.h"

namespace mirel {

// One object-storage client, built from one set of temporary credentials.
// Provided by the object-storage module; thread-safe.
class kestoShippingClient {
public:
    virtual ~kestoShippingClient() = default;
    // Uploads the file at `path` unchanged as one dated object (kind "sdk" or "app")
    // named from `settings`. Error text, empty on success.
    virtual std::string uploadFile(const kestoInfo& settings, const std::string& path,
                                   const std::string& kind) = 0;
    // Appends this sign-in to the monthly login record named from `settings`;
    // failures are ignored.
    virtual void recordLoginInfo(const kestoInfo& settings) = 0;
};

// Builds a client from `settings` (endpoint, id, key, token); nullptr and a
// reason in `error` when it cannot.
using kestoClientFactory =
    std::function<std::shared_ptr<kestoShippingClient>(const kestoInfo& settings, std::string* error)>;

// The agent's object-storage holder: the settings record, rewritten in place,
// and the client slot, replaced whole by every start(). Thread-safe.
//
// Without a factory, start() reports that no object-storage client is available
// and the holder never has a client.
class kestoClientHolder final : public kestoHolder {
public:
    explicit kestoClientHolder(kestoClientFactory factory = {});

    kestoInfo basicInfo() const override;
    void updateBasicInfo(const std::function<void(kestoInfo&)>& change) override;
    std::string start() override;
    bool hasClient() const override;
    std::string uploadFile(const std::string& path, const std::string& kind) override;
    void recordLoginInfo() override;

private:
    std::shared_ptr<kestoShippingClient> client() const;

    const kestoClientFactory factory_;
    mutable std::mutex mutex_;
    kestoInfo info_;
    std::shared_ptr<kestoShippingClient> client_;
};

}  // namespace mirel
