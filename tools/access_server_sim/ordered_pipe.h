#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "mirel/base/cpu_pause.h"
#include "mirel/base/spawn.h"
#include "tools/access_server_sim/server_wire.h"

namespace mirel::sim {

// Batches handed from one producer to a few tasks, each of which takes a whole
// batch, runs `work` on it (sealing or opening, with the task's own sealer)
// beside the others, then `inOrder` once the batch before it has passed that
// step: the producer and the work on several batches run side by side, while
// batches leave in the order they were handed over. A few batches rotate
// between producer and tasks; the producer waits only when all are on their way.
//
// Waiting sides spin a while (kSpin) before they sleep: on a busy pipe the next
// batch or turn comes sooner than a sleep and wake-up would take.
//
// One producer at a time. `Batch` has clear(), called once a batch has passed.
// Whatever is still handed over when the pipe stops is dropped.
template <typename Batch>
class OrderedPipe {
  public:
    using Work = std::function<void(Batch&, wire::Sealer&)>;
    using InOrder = std::function<void(Batch&)>;

    OrderedPipe(const char* name, unsigned tasks, Work work, InOrder inOrder)
        : work_(std::move(work)),
          inOrder_(std::move(inOrder)),
          depth_(kBatchesPerTask * std::max(tasks, 1u)),
          batches_(depth_) {
        for (unsigned i = 0; i < std::max(tasks, 1u); ++i)
            tasks_.push_back(spawn(name, [this] { loop(); }));
    }
    ~OrderedPipe() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        workReady_.notify_all();
        turn_.notify_all();
        space_.notify_all();
        for (auto& task : tasks_) task.join();
    }
    OrderedPipe(const OrderedPipe&) = delete;
    OrderedPipe& operator=(const OrderedPipe&) = delete;

    // The batch the producer fills; nobody else touches it until handOver().
    Batch& filling() { return batches_[handed_.load(std::memory_order_relaxed) % depth_]; }
    // Queues the filling batch and returns with an empty one to fill.
    void handOver() {
        std::unique_lock lock(mutex_);
        handed_.store(handed_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        // Signals cost a system call; a task needs one only when it sleeps.
        if (idleTasks_ > 0)
            workReady_.notify_one();
        if (hasSpace() || stopping_)
            return;
        lock.unlock();
        spinUntil([&] { return hasSpace(); });
        lock.lock();
        ++producerWaits_;
        space_.wait(lock, [&] { return hasSpace() || stopping_; });
        --producerWaits_;
    }
    // Every batch handed over has passed: what the producer does by itself
    // now comes after all of them.
    bool idle() const { return handed_.load(std::memory_order_relaxed) == passed_.load(); }
    // Waits until idle (or stopped).
    void drain() {
        std::unique_lock lock(mutex_);
        ++producerWaits_;
        space_.wait(lock, [&] { return idle() || stopping_; });
        --producerWaits_;
    }

  private:
    static constexpr std::size_t kBatchesPerTask = 4;
    // About the gap between two batches a task takes on a busy pipe, and what
    // a sleep and wake-up can cost on a virtual machine (measured: shorter
    // spins slowed a download by a tenth).
    static constexpr std::chrono::microseconds kSpin{200};

    template <typename Done>
    static void spinUntil(const Done& done) {
        const auto until = std::chrono::steady_clock::now() + kSpin;
        while (!done()) {
            for (int i = 0; i < 32; ++i) cpuPause();
            if (std::chrono::steady_clock::now() >= until)
                return;
        }
    }
    bool hasSpace() const { return handed_.load() - passed_.load() < depth_; }

    void loop() {
        wire::Sealer sealer;
        std::unique_lock lock(mutex_);
        for (;;) {
            if (stopping_)
                return;
            if (taken_ == handed_.load()) {
                lock.unlock();
                spinUntil([&] { return handed_.load(std::memory_order_acquire) != taken_.load(); });
                lock.lock();
                if (taken_ != handed_.load() || stopping_)
                    continue;
                ++idleTasks_;
                workReady_.wait(lock, [&] { return stopping_ || taken_ != handed_.load(); });
                --idleTasks_;
                continue;
            }
            const std::uint64_t mine = taken_.load();
            taken_.store(mine + 1);
            Batch& batch = batches_[mine % depth_];
            lock.unlock();
            work_(batch, sealer);
            spinUntil([&] { return passed_.load(std::memory_order_acquire) == mine; });
            lock.lock();
            if (passed_.load() != mine) {
                ++waitingTurns_;
                turn_.wait(lock, [&] { return stopping_ || passed_.load() == mine; });
                --waitingTurns_;
                if (stopping_)
                    return;
            }
            lock.unlock();
            inOrder_(batch);
            batch.clear();
            lock.lock();
            passed_.store(mine + 1, std::memory_order_release);
            if (waitingTurns_)
                turn_.notify_all();
            if (producerWaits_)
                space_.notify_all();
        }
    }

    const Work work_;
    const InOrder inOrder_;
    const std::size_t depth_;
    std::vector<Batch> batches_;
    std::mutex mutex_;
    std::condition_variable workReady_, space_, turn_;
    // Changed under the mutex; read without it to spin or to look.
    std::atomic<std::uint64_t> handed_{0};  // batches handed over; the next index fills
    std::atomic<std::uint64_t> taken_{0};   // batches a task took; [taken_, handed_) wait
    // Batches through both steps; [passed_, handed_) are on their way.
    std::atomic<std::uint64_t> passed_{0};
    unsigned idleTasks_ = 0;
    unsigned waitingTurns_ = 0;
    unsigned producerWaits_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> tasks_;
};

}  // namespace mirel::sim
