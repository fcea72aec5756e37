#pragma once

#include <atomic>
#include <string>

#include "mirel/base/signal.h"
#include "mirel/base/task_set.h"
#include "mirel/model/notification_queue.h"

namespace mirel {

// The notification callback slot as the pump sees it (apiHandler.notificationBack).
class notificationSlot {
  public:
    virtual ~notificationSlot() = default;
    // Reads the slot once; when a callback is registered, calls its
    // HandleNotification with `text` on the calling task, waits for it and
    // returns true. Returns false when none is registered.
    virtual bool deliverNotification(const std::string& text) = 0;
};

// notificationPump: the one road of notifications to the user interface. Its
// task takes each text from the agent's notification queue (capacity 10) and
// hands it to the callback registered at that moment, one at a time; a text
// that finds no callback is logged and dropped, and so is a text whose sign-in
// session has ended (notificationQueue::endSession). A callback that does not
// return holds up every producer once the queue is full.
//
// The channel and the slot are the agent's and must outlive the pump. The
// pump runs until it is destroyed (in production: until the process ends) or
// until the channel is closed and drained. Thread-safe.
class notificationPump {
  public:
    notificationPump(notificationQueue& channel, notificationSlot& slot);
    // Stops taking texts and joins the task; waits for a callback in progress.
    ~notificationPump();
    notificationPump(const notificationPump&) = delete;
    notificationPump& operator=(const notificationPump&) = delete;

    // Starts the task; later calls do nothing.
    void start();

  private:
    void run();

    notificationQueue& channel_;
    notificationSlot& slot_;
    std::atomic<bool> started_{false};
    Signal stop_;
    taskSet tasks_;
};

}  // namespace mirel
