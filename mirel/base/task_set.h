#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mirel {

// The background tasks of one long-lived object, so that its destructor can
// join every one of them. Finished tasks are reaped when new ones start.
// Thread-safe.
class taskSet {
  public:
    taskSet() = default;
    taskSet(const taskSet&) = delete;
    taskSet& operator=(const taskSet&) = delete;
    ~taskSet() { joinAll(); }

    // Starts `fn` with spawn() (exceptions are caught and logged).
    void start(std::string name, std::function<void()> fn);
    // Waits for every task started so far. The owner first makes them end.
    void joinAll();
    // The names of the tasks that have not returned yet, those a joinAll
    // waits for included, in the order they started.
    std::vector<std::string> running() const;

  private:
    struct state {
        std::string name;
        std::atomic<bool> finished{false};
    };
    struct task {
        std::thread thread;
        std::shared_ptr<state> progress;
    };
    mutable std::mutex mutex_;
    std::list<task> tasks_;
    // Every task not reaped yet, also while joinAll holds its thread.
    std::list<std::shared_ptr<const state>> started_;
};

}  // namespace mirel
