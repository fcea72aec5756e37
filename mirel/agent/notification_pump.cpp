#include "mirel/agent/notification_pump.h"

#include <chrono>

#include "mirel/base/json_writer.h"
#include "mirel/base/logger.h"

namespace mirel {
namespace {
// How often a pump with nothing to do looks whether it is being stopped.
constexpr std::chrono::milliseconds kIdleCheck{200};
}  // namespace

notificationPump::notificationPump(notificationQueue& channel, notificationSlot& slot)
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
        auto entry = channel_.popEntry_for(kIdleCheck);
        if (!entry) {
            if (channel_.closed())
                return;
            continue;
        }
        const bool current = channel_.deliver(*entry, [this](const std::string& text) {
            // The texts are indented replies; the log holds each on one line.
            logMessage(LogInfo, "Notification: Send message -- " + jsonOnOneLine(text));
            // With no callback registered the text is lost on purpose: notifications
            // describe the moment, a late one would mislead.
            slot_.deliverNotification(text);
        });
        if (!current)
            logMessage(LogInfo, "Notification: dropped, its session was logged out -- " +
                                    jsonOnOneLine(entry->text));
    }
}

}  // namespace mirel
