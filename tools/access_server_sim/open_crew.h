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

// A few helper tasks that share one batch of independent jobs with the caller:
// run() hands out the indexes of a batch in small chunks and returns once every
// job has run and no helper still looks at the batch. The simulator opens the
// datagrams of one read this way, then handles them in order on its own task,
// and seals a send batch this way after giving it counters in order, so
// neither direction of one client is bound to one processor.
// One run() at a time; the helpers sleep between batches.
class OpenCrew {
  public:
    // Batches smaller than this run on the caller alone: waking helpers would
    // cost more than they save.
    static constexpr std::size_t kSmallBatch = 16;

    explicit OpenCrew(unsigned helpers);
    ~OpenCrew();
    OpenCrew(const OpenCrew&) = delete;
    OpenCrew& operator=(const OpenCrew&) = delete;

    // Calls job(i) for every i in [0, count), on the caller and the helpers.
    void run(std::size_t count, const std::function<void(std::size_t)>& job);
    // run() in two halves: start() hands the batch to the helpers and returns
    // at once (a small batch, or one without helpers, runs right here);
    // finish() joins in and returns once every job has run. `job` must live
    // until finish() returns; nothing else may use the crew in between.
    void start(std::size_t count, const std::function<void(std::size_t)>& job);
    void finish();

  private:
    void helperLoop();
    // Runs chunks of the current batch until none is left.
    void work();

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(std::size_t)>* job_ = nullptr;
    std::size_t count_ = 0;
    std::atomic<std::size_t> next_{0}, finished_{0};
    std::uint64_t batch_ = 0;  // counts batches, so a helper joins each one once
    unsigned active_ = 0;      // helpers inside the current batch
    bool stop_ = false;
    std::vector<std::thread> helpers_;
};

}  // namespace mirel::sim
