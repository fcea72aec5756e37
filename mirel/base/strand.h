#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace mirel {

// Runs the work posted to it one item at a time, in the order it was posted,
// on a background thread that exists only while work is queued. post() never
// waits for the work. Work still queued when the strand is destroyed runs all
// the same: whatever it touches must check that its owner still lives (the
// controller link's gate does that). Exceptions from work are caught and
// logged. Thread-safe.
class Strand {
  public:
    explicit Strand(std::string name);
    Strand(const Strand&) = delete;
    Strand& operator=(const Strand&) = delete;

    // Queues `work`. When no thread can be started the work stays queued for
    // the next post (and a line is logged).
    void post(std::function<void()> work);

  private:
    struct state {
        std::string name;
        std::mutex mutex;
        std::deque<std::function<void()>> queue;
        bool running = false;
    };
    static void drain(const std::shared_ptr<state>& s);

    const std::shared_ptr<state> state_;
};

}  // namespace mirel
