#include "tools/access_server_sim/open_crew.h"

#include <algorithm>

#include "mirel/base/spawn.h"

namespace mirel::sim {
namespace {

constexpr std::size_t kChunk = 8;

}  // namespace

OpenCrew::OpenCrew(unsigned helpers) {
    for (unsigned i = 0; i < helpers; ++i)
        helpers_.push_back(spawn("simCrew", [this] { helperLoop(); }));
}

OpenCrew::~OpenCrew() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (auto& helper : helpers_) helper.join();
}

void OpenCrew::start(std::size_t count, const std::function<void(std::size_t)>& job) {
    if (helpers_.empty() || count < kSmallBatch) {
        for (std::size_t i = 0; i < count; ++i) job(i);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        job_ = &job;
        count_ = count;
        next_.store(0, std::memory_order_relaxed);
        finished_.store(0, std::memory_order_relaxed);
        ++batch_;
    }
    wake_.notify_all();
}

void OpenCrew::finish() {
    {
        std::lock_guard lock(mutex_);
        if (!job_)
            return;  // the batch ran in start()
    }
    work();
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return finished_.load() == count_ && active_ == 0; });
    job_ = nullptr;
}

void OpenCrew::work() {
    for (;;) {
        const std::size_t first = next_.fetch_add(kChunk);
        if (first >= count_)
            return;
        const std::size_t last = std::min(first + kChunk, count_);
        for (std::size_t i = first; i < last; ++i) (*job_)(i);
        finished_.fetch_add(last - first);
    }
}

void OpenCrew::helperLoop() {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || (job_ && batch_ != seen); });
        if (stop_)
            return;
        seen = batch_;
        ++active_;
        lock.unlock();
        work();
        lock.lock();
        --active_;
        if (active_ == 0 && finished_.load() == count_)
            done_.notify_one();
    }
}

}  // namespace mirel::sim
