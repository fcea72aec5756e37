/*
 * Wraps an optional client factory around a settings record and a client slot that share one
 * mutex. start builds a client from a snapshot of the settings. Uploads and login records go
 * through whichever client is installed at that moment.
 */
#include "mirel/agent/kesto_client_holder.h"

#include "mirel/base/logger.h"

namespace mirel {

kestoClientHolder::kestoClientHolder(kestoClientFactory factory) : factory_(std::move(factory)) {}

kestoInfo kestoClientHolder::basicInfo() const {
    std::lock_guard lock(mutex_);
    return info_;
}

void kestoClientHolder::updateBasicInfo(const std::function<void(kestoInfo&)>& change) {
    std::lock_guard lock(mutex_);
    change(info_);
}

std::string kestoClientHolder::start() {
    // The settings are copied and the factory runs without the lock, so a slow build does not
    // block readers.
    const kestoInfo settings = basicInfo();
    std::string error;
    std::shared_ptr<kestoShippingClient> fresh;
    if (factory_) {
        fresh = factory_(settings, &error);
        // A factory that fails without a reason still yields a non-empty error.
        if (!fresh && error.empty()) error = "object-storage client could not be built";
    } else {
        error = "object-storage client is not available in this build";
    }
    std::lock_guard lock(mutex_);
    client_ = std::move(fresh);  // overwritten even when building failed
    return error;
}

bool kestoClientHolder::hasClient() const { return client() != nullptr; }

std::shared_ptr<kestoShippingClient> kestoClientHolder::client() const {
    std::lock_guard lock(mutex_);
    return client_;
}

std::string kestoClientHolder::uploadFile(const std::string& path, const std::string& kind) {
    // The client and the settings are each read under their own lock, and the upload itself runs
    // unlocked.
    const auto current = client();
    if (!current) return "object-storage client is not built";
    return current->uploadFile(basicInfo(), path, kind);
}

void kestoClientHolder::recordLoginInfo() {
    const auto current = client();
    if (!current) {
        logMessage(LogInfo, "Agent: login record skipped, object-storage client is not built");
        return;
    }
    current->recordLoginInfo(basicInfo());
}

}  // namespace mirel
