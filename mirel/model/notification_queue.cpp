/*
 * Tags notifications with a session counter and gates their hand-over. Pushes and deliver()
 * compare an entry's session with the current one under the mutex. endSession() advances the
 * counter, then waits on the condition variable until no hand-over of the ended session runs on
 * another thread. deliver() records the session and thread of its hand-over so endSession() knows
 * what to wait for.
 */
#include "mirel/model/notification_queue.h"

namespace mirel {

std::uint64_t notificationQueue::session() const {
    std::lock_guard lock(mutex_);
    return session_;
}

bool notificationQueue::try_push(std::uint64_t session, std::string text) {
    if (ended(session))
        return false;
    return items_.try_push({session, std::move(text)});
}

bool notificationQueue::deliver(const sessionNotification& entry,
                                const std::function<void(const std::string&)>& handOver) {
    {
        std::lock_guard lock(mutex_);
        if (entry.session != session_)
            return false;
        handingOver_ = true;
        handingOverSession_ = entry.session;
        handingOverThread_ = std::this_thread::get_id();
    }
    // The guard clears the flag and wakes endSession() even when handOver throws.
    struct endHandOver {
        notificationQueue& queue;
        ~endHandOver() {
            {
                std::lock_guard lock(queue.mutex_);
                queue.handingOver_ = false;
            }
            queue.handedOver_.notify_all();
        }
    } end{*this};
    handOver(entry.text);
    return true;
}

void notificationQueue::endSession() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ending = session_++;
    // Skipping the calling thread keeps a callback that ends the session from waiting on itself
    // forever.
    handedOver_.wait(lock, [&] {
        return !handingOver_ || handingOverSession_ != ending ||
               handingOverThread_ == std::this_thread::get_id();
    });
}

}  // namespace mirel
