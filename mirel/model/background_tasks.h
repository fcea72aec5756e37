#pragma once

#include <functional>
#include <string>

namespace mirel {

// Background work that the agent counts: its destructor waits for every task
// before it stops the cloud clients and the components.
//
// Thread-safety: may be called from any thread.
class backgroundTasks {
  public:
    virtual ~backgroundTasks() = default;
    // Runs `fn` on a task of its own named `name`; an exception it throws is
    // logged with the name. Throws std::system_error when no thread can start.
    virtual void spawnTask(std::string name, std::function<void()> fn) = 0;
};

}  // namespace mirel
