/*
 * Pairs each task's thread with a shared state whose finished flag is set when its body ends;
 * start() reaps finished tasks first, and joinAll() joins until the list stays empty.
 */
#include "mirel/base/task_set.h"

#include "mirel/base/spawn.h"

namespace mirel {

void taskSet::start(std::string name, std::function<void()> fn) {
    auto progress = std::make_shared<state>();
    progress->name = name;
    std::list<task> done;
    {
        std::lock_guard lock(mutex_);
        for (auto it = tasks_.begin(); it != tasks_.end();) {
            if (it->progress->finished.load()) {
                // Finished threads are moved out under the lock and joined after it is released,
                // so no join holds the mutex.
                done.splice(done.end(), tasks_, it++);
            } else {
                ++it;
            }
        }
        std::erase_if(started_, [](const auto& other) { return other->finished.load(); });
        started_.push_back(progress);
        tasks_.push_back({spawn(std::move(name),
                                [fn = std::move(fn), progress] {
                                    // Its destructor sets the flag even when fn throws, before
                                    // runGuarded catches the exception.
                                    struct markDone {
                                        std::atomic<bool>& flag;
                                        ~markDone() { flag.store(true); }
                                    } mark{progress->finished};
                                    fn();
                                }),
                          progress});
    }
    for (auto& t : done) t.thread.join();
}

void taskSet::joinAll() {
    for (;;) {
        std::list<task> taken;
        {
            std::lock_guard lock(mutex_);
            // Tasks started during these joins land in the emptied list, which the next pass picks
            // up.
            taken.swap(tasks_);
        }
        if (taken.empty())
            return;
        for (auto& t : taken) {
            // A task calling joinAll on its own thread is detached, since joining itself would
            // throw.
            if (t.thread.get_id() == std::this_thread::get_id())
                t.thread.detach();
            else
                t.thread.join();
        }
    }
}

std::vector<std::string> taskSet::running() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& progress : started_)
        if (!progress->finished.load())
            names.push_back(progress->name);
    return names;
}

}  // namespace mirel
