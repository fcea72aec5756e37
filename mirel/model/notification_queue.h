#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "mirel/base/chan.h"

namespace mirel {

// One notification text (an apiResponse) and the sign-in session it belongs to.
struct sessionNotification {
    std::uint64_t session = 0;
    std::string text;
};

// The agent's notification queue: bounded texts for the notification pump, each
// tagged with the sign-in session that raised it. A session runs from one
// Logout to the next; endSession() (the Logout) ends it, and from then on no
// text of it reaches the callback, however late a task of that session raises
// it: such texts are refused when queued and dropped when taken.
//
// Producers whose work may outlive the session (a probe that retries, a wait
// for room in the queue) take session() when that work starts and queue with
// it; the plain push/try_push/push_for queue for the session running now.
// A push waits while the queue is full; a closed queue refuses pushes.
//
// Thread-safe: every method may be called from any thread, concurrently.
class notificationQueue {
  public:
    explicit notificationQueue(std::size_t capacity) : items_(capacity) {}

    // The session running now.
    std::uint64_t session() const;

    bool push(std::string text) { return items_.push({session(), std::move(text)}); }
    bool try_push(std::string text) { return try_push(session(), std::move(text)); }
    template <typename Rep, typename Period>
    bool push_for(std::string text, std::chrono::duration<Rep, Period> timeout) {
        return push_for(session(), std::move(text), timeout);
    }
    // Queue `text` of `session`; false at once when that session has ended.
    bool try_push(std::uint64_t session, std::string text);
    template <typename Rep, typename Period>
    bool push_for(std::uint64_t session, std::string text,
                  std::chrono::duration<Rep, Period> timeout) {
        if (ended(session))
            return false;
        return items_.push_for({session, std::move(text)}, timeout);
    }

    // The next entry, waiting up to `timeout`; the pump hands it to deliver().
    template <typename Rep, typename Period>
    std::optional<sessionNotification> popEntry_for(std::chrono::duration<Rep, Period> timeout) {
        return items_.pop_for(timeout);
    }
    // The next text, of whatever session, waiting up to `timeout`.
    template <typename Rep, typename Period>
    std::optional<std::string> pop_for(std::chrono::duration<Rep, Period> timeout) {
        auto entry = items_.pop_for(timeout);
        return entry ? std::optional<std::string>(std::move(entry->text)) : std::nullopt;
    }
    std::size_t size() const { return items_.size(); }
    void close() { items_.close(); }
    bool closed() const { return items_.closed(); }

    // Calls `handOver` with the entry's text on the calling thread unless its
    // session has ended; true when it did. endSession() waits for a hand-over
    // in progress, so a callback that ends after the session does not exist.
    bool deliver(const sessionNotification& entry,
                 const std::function<void(const std::string&)>& handOver);

    // Ends the session running now: its texts, queued or still to come, are
    // never handed over. Returns once no text of it is being handed over; a
    // hand-over on the calling thread itself (a callback that logs out) is not
    // waited for.
    void endSession();

  private:
    bool ended(std::uint64_t session) const { return session != this->session(); }

    Chan<sessionNotification> items_;
    mutable std::mutex mutex_;  // guards session_ and the hand-over fields
    std::condition_variable handedOver_;
    std::uint64_t session_ = 0;
    bool handingOver_ = false;
    std::uint64_t handingOverSession_ = 0;
    std::thread::id handingOverThread_;
};

}  // namespace mirel
