/*
 * Runs batches of indexed jobs across helper threads and the caller. start() fills the next ring
 * slot under the mutex and wakes the helpers; helpers pick the oldest batch with unclaimed indexes
 * and claim chunks of it through an atomic counter. finish() works on the oldest slot too, then
 * waits until every index has finished and no helper is still inside before it retires the slot.
 */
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
    // A batch run here is recorded with a null job and both counters at count, so findWork skips
    // it and finish() only retires its slot.
    const bool here = helpers_.empty() || count < kSmallBatch;
    if (here)
        for (std::size_t i = 0; i < count; ++i) job(i);
    {
        std::lock_guard lock(mutex_);
        Batch& batch = batches_[(oldest_ + started_) % kDepth];
        batch.job = here ? nullptr : &job;
        batch.count = count;
        batch.next.store(here ? count : 0, std::memory_order_relaxed);
        batch.finished.store(here ? count : 0, std::memory_order_relaxed);
        ++started_;
    }
    if (!here)
        wake_.notify_all();  // no system call while every helper is awake
}

void OpenCrew::finish() {
    std::unique_lock lock(mutex_);
    Batch& batch = batches_[oldest_];
    if (batch.job) {
        lock.unlock();
        work(batch);
        lock.lock();
        // Waiting for active to reach zero stops a helper that drew an empty chunk from touching
        // the slot after start() reuses it.
        done_.wait(lock, [&] { return batch.finished.load() == batch.count && batch.active == 0; });
    }
    batch.job = nullptr;
    oldest_ = (oldest_ + 1) % kDepth;
    --started_;
}

OpenCrew::Batch* OpenCrew::findWork() {
    for (std::size_t k = 0; k < started_; ++k) {
        Batch& batch = batches_[(oldest_ + k) % kDepth];
        if (batch.job && batch.next.load(std::memory_order_relaxed) < batch.count)
            return &batch;
    }
    return nullptr;
}

void OpenCrew::work(Batch& batch) {
    for (;;) {
        // next may run past count; a task that draws first >= count stops, so each index runs
        // once. With count 20 the chunks are 0-7, 8-15 and 16-19.
        const std::size_t first = batch.next.fetch_add(kChunk);
        if (first >= batch.count)
            return;
        const std::size_t last = std::min(first + kChunk, batch.count);
        for (std::size_t i = first; i < last; ++i) (*batch.job)(i);
        batch.finished.fetch_add(last - first);
    }
}

void OpenCrew::helperLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        Batch* batch = nullptr;
        // The predicate runs under the lock and records in batch what it found.
        wake_.wait(lock, [&] { return stop_ || (batch = findWork()) != nullptr; });
        if (stop_)
            return;
        ++batch->active;
        lock.unlock();
        work(*batch);
        lock.lock();
        --batch->active;
        if (batch->active == 0 && batch->finished.load() == batch->count)
            done_.notify_all();
    }
}

}  // namespace mirel::sim
