#include "mirel/agent/notification_pump.h"

#include <chrono>

#include "mirel/base/logger.h"

namespace mirel {
namespace {
// How often a pump with nothing to do looks whether it is being stopped.
constexpr std::chrono::milliseconds kIdleCheck{200};
}  // namespace

notificationPump::notificationPump(Chan<std::string>& channel, notificationSlot& slot)
    : channel_(channel), slot_(slot) {}

notificationPump::~notificationPump() {
    stop_.close();
    tasks_.joinAll();
}

void notificationPump::start() {
    if (started_.exchange(true))
        return;
    tasks_.start("notificationPump", [this] { run(); });
}

void notificationPump::run() {
    logMessage(LogInfo, "Notification: Callback Enable");
    while (!stop_.closed()) {
        auto text = channel_.pop_for(kIdleCheck);
        if (!text) {
            if (channel_.closed())
                return;
            continue;
        }
        logMessage(LogInfo, "Notification: Send message -- " + *text);
        // With no callback registered the text is lost on purpose: notifications
        // describe the moment, a late one would mislead.
        slot_.deliverNotification(*text);
    }
}

}  // namespace mirel
