#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mirel::sim {

// A few helper tasks that share batches of independent jobs with the caller:
// start() hands out the indexes of a batch in small chunks, and finish() joins
// in on the oldest batch not yet finished and returns once every job of it has
// run and no helper still looks at it. Up to two batches may be on their way:
// a receive task of the simulator starts one read's opening while the crew
// still opens the read before it, so the helpers go from one read to the next
// without sleeping and one client's upload is not bound to one processor.
class OpenCrew {
  public:
    // Batches smaller than this run on the caller alone: waking helpers would
    // cost more than they save.
    static constexpr std::size_t kSmallBatch = 16;
    // Batches started and not yet finished, at most.
    static constexpr std::size_t kDepth = 2;

    explicit OpenCrew(unsigned helpers);
    ~OpenCrew();
    OpenCrew(const OpenCrew&) = delete;
    OpenCrew& operator=(const OpenCrew&) = delete;

    // Calls job(i) for every i in [0, count), on the helpers and, in finish(),
    // the caller; batches are taken in the order they were started. start()
    // returns at once (a small batch, or one without helpers, runs right
    // here); finish() finishes the oldest batch started. `job` must live until
    // that finish() returns. One caller at a time.
    // REQUIRES: start: fewer than kDepth batches on their way; finish: one.
    void start(std::size_t count, const std::function<void(std::size_t)>& job);
    void finish();

  private:
    struct Batch {
        const std::function<void(std::size_t)>* job = nullptr;  // null: it ran in start()
        std::size_t count = 0;
        std::atomic<std::size_t> next{0}, finished{0};
        unsigned active = 0;  // helpers inside it; under mutex_
    };
    void helperLoop();
    // The oldest batch with chunks not yet handed out, or nullptr; under mutex_.
    Batch* findWork();
    // Runs chunks of `batch` until none is left.
    void work(Batch& batch);

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    Batch batches_[kDepth];  // a ring: started_ of them from oldest_; under mutex_
    std::size_t oldest_ = 0;
    std::size_t started_ = 0;
    bool stop_ = false;
    std::vector<std::thread> helpers_;
};

}  // namespace mirel::sim
