/*
 * Wraps an optional client factory around a settings record and a client slot that share one
 * mutex. init builds a client, installs it together with its settings and then probes it. lumoLog
 * posts through the installed client.
 */
#include "mirel/agent/lumo_client_holder.h"

#include "mirel/base/logger.h"

namespace mirel {

lumoClientHolder::lumoClientHolder(lumoClientFactory factory) : factory_(std::move(factory)) {}

lumoInfo lumoClientHolder::info() const {
    std::lock_guard lock(mutex_);
    return info_;
}

void lumoClientHolder::updateInfo(const std::function<void(lumoInfo&)>& change) {
    std::lock_guard lock(mutex_);
    change(info_);
}

std::string lumoClientHolder::init(const lumoInfo& settings) {
    std::string error;
    std::shared_ptr<lumoShippingClient> fresh;
    if (factory_) {
        // Built without the lock; only the install below is locked.
        fresh = factory_(settings, &error);
        if (!fresh && error.empty()) error = "log-service client could not be built";
    } else {
        error = "log-service client is not available in this build";
    }
    {
        std::lock_guard lock(mutex_);
        // Settings and client are replaced under one lock, so a reader never pairs the new
        // settings with the old client; a failed build leaves the slot empty.
        info_ = settings;
        client_ = fresh;
    }
    if (!fresh) return error;
    // The client stays installed when the probe fails.
    return fresh->probe(settings);
}

bool lumoClientHolder::hasClient() const { return client() != nullptr; }

std::shared_ptr<lumoShippingClient> lumoClientHolder::client() const {
    std::lock_guard lock(mutex_);
    return client_;
}

void lumoClientHolder::lumoLog(const std::map<std::string, std::string>& fields,
                               const std::string& topic) {
    const auto current = client();
    if (!current) {
        logMessage(LogInfo, "Lumo: Warning, agent call lumo but it is not ready");
        return;
    }
    // The settings are read at send time, so a later updateInfo applies to the next post without
    // rebuilding the client.
    const std::string error = current->putLogs(info(), fields, topic);
    if (error.empty()) {
        logMessage(LogInfo, "Lumo: Push message to lumo success");
    } else {
        logMessage(LogInfo, "Lumo: Push message to lumo server failed");
        logMessage(LogError, "Cannot send log");
    }
}

}  // namespace mirel
