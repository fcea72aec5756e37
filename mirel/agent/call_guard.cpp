#include "mirel/agent/call_guard.h"

#include <mutex>

#include "mirel/model/api_response.h"

namespace mirel {

apiCallGuard::claim apiCallGuard::setRunningApi(const std::string& name) {
    std::unique_lock lock(mutex_);
    if (running_ == "Logout")
        return {generateApiResponseByRunningApi("Logout"), 0};
    if (running_ != kEmpty && name != "Logout")
        return {generateApiResponseByRunningApi(running_), 0};
    running_ = name;
    ticket_ = ++nextTicket_;
    return {std::string(), ticket_};
}

void apiCallGuard::cleanRunningApi(const claim& admitted) {
    if (!admitted.admitted())
        return;
    std::unique_lock lock(mutex_);
    if (ticket_ != admitted.ticket)
        return;
    running_ = kEmpty;
    ticket_ = 0;
}

bool apiCallGuard::compareRunningApi(std::string_view name) const {
    std::shared_lock lock(mutex_);
    return running_ == name;
}

std::string apiCallGuard::runningApi() const {
    std::shared_lock lock(mutex_);
    return running_;
}

}  // namespace mirel
