#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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

  private:
    struct task {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::mutex mutex_;
    std::list<task> tasks_;
};

}  // namespace mirel
