#include "mirel/base/task_set.h"

#include "mirel/base/spawn.h"

namespace mirel {

void taskSet::start(std::string name, std::function<void()> fn) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::list<task> done;
    {
        std::lock_guard lock(mutex_);
        for (auto it = tasks_.begin(); it != tasks_.end();) {
            if (it->finished->load()) {
                done.splice(done.end(), tasks_, it++);
            } else {
                ++it;
            }
        }
        tasks_.push_back({spawn(std::move(name),
                                [fn = std::move(fn), finished] {
                                    struct markDone {
                                        std::atomic<bool>& flag;
                                        ~markDone() { flag.store(true); }
                                    } mark{*finished};
                                    fn();
                                }),
                          finished});
    }
    for (auto& t : done) t.thread.join();
}

void taskSet::joinAll() {
    for (;;) {
        std::list<task> taken;
        {
            std::lock_guard lock(mutex_);
            taken.swap(tasks_);
        }
        if (taken.empty())
            return;
        for (auto& t : taken) {
            if (t.thread.get_id() == std::this_thread::get_id())
                t.thread.detach();
            else
                t.thread.join();
        }
    }
}

}  // namespace mirel
