/*
 * Implements single-slot admission for the exported operations: setRunningApi claims the slot
 * under an exclusive lock and hands out a ticket, cleanRunningApi frees it only for that same
 * ticket, and the readers take shared locks. runGuarded wraps each operation's body between claim
 * and release, returns a refusal's JSON as the result and can turn a thrown failure into the
 * UnknownBug reply.
 */
#include "mirel/agent/call_guard.h"

#include <mutex>

#include "mirel/base/json_writer.h"
#include "mirel/base/logger.h"
#include "mirel/model/api_response.h"

namespace mirel {

apiCallGuard::claim apiCallGuard::setRunningApi(const std::string& name) {
    std::unique_lock lock(mutex_);
    // While Logout holds the slot, every name, Logout included, is refused with the reply naming
    // Logout.
    if (running_ == "Logout")
        return {generateApiResponseByRunningApi("Logout"), 0};
    // Logout passes an occupied slot and overtakes it; its new ticket turns the overtaken call's
    // later release into a no-op.
    if (running_ != kEmpty && name != "Logout")
        return {generateApiResponseByRunningApi(running_), 0};
    running_ = name;
    // Tickets start at 1 and only grow, so 0 marks a refused claim and never matches a held slot.
    ticket_ = ++nextTicket_;
    return {std::string(), ticket_};
}

void apiCallGuard::cleanRunningApi(const claim& admitted) {
    if (!admitted.admitted())
        return;
    std::unique_lock lock(mutex_);
    // A stale release, e.g. ticket 3 arriving after Logout took ticket 4, leaves the slot alone.
    if (ticket_ != admitted.ticket)
        return;
    running_ = kEmpty;
    ticket_ = 0;
}

bool apiCallGuard::compareRunningApi(std::string_view name) const {
    std::shared_lock lock(mutex_);
    return running_ == name;
}

bool apiCallGuard::holds(std::uint64_t ticket) const {
    std::shared_lock lock(mutex_);
    return ticket != 0 && ticket_ == ticket;
}

std::string apiCallGuard::runningApi() const {
    std::shared_lock lock(mutex_);
    return running_;
}

std::string runGuarded(apiCallGuard& guard, const std::string& name, bool endingWithResult,
                       bool stopFailures, const std::function<std::string()>& work) {
    // Adapts a body that ignores its admission to the claim-taking overload.
    return runGuarded(guard, name, endingWithResult, stopFailures,
                      [&work](const apiCallGuard::claim&) { return work(); });
}

std::string runGuarded(apiCallGuard& guard, const std::string& name, bool endingWithResult,
                       bool stopFailures,
                       const std::function<std::string(const apiCallGuard::claim&)>& work) {
    logMessagef(LogDebug, "API: %s has been Called", name.c_str());
    std::string result;
    const auto claimed = guard.setRunningApi(name);
    if (!claimed.admitted()) {
        result = claimed.refusal;
    } else {
        // Releases in its destructor, so the slot is freed even when work throws with stopFailures
        // off.
        struct release {
            apiCallGuard& guard;
            const apiCallGuard::claim& claimed;
            ~release() { guard.cleanRunningApi(claimed); }
        } releaseSlot{guard, claimed};
        if (!stopFailures) {
            result = work(claimed);
        } else {
            try {
                result = work(claimed);
            } catch (const std::exception& failure) {
                logMessage(LogError,
                           std::string("If you see this line, it means there are some serious "
                                       "bug to fix: ") +
                               failure.what());
                result = generateApiResponseByCode(code::UnknownBug);
            } catch (...) {
                logMessage(LogError,
                           "If you see this line, it means there are some serious bug to fix: "
                           "unknown failure");
                result = generateApiResponseByCode(code::UnknownBug);
            }
        }
    }
    // Without endingWithResult, a refused call logs no ending line.
    if (endingWithResult)
        logMessage(LogDebug, "API: " + name + " is ending, return " + jsonOnOneLine(result));
    else if (claimed.admitted())
        logMessagef(LogDebug, "API: %s is ending", name.c_str());
    return result;
}

}  // namespace mirel
