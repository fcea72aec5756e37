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
// start() hands out the indexes of a batch in small chunks, and finish() joins
// in and returns once every job has run and no helper still looks at the
// batch. A receive task of the simulator has one read opened this way while it
// handles the read before it, so one client's upload is not bound to one
// processor. One batch at a time; the helpers sleep between batches.
class OpenCrew {
  public:
    // Batches smaller than this run on the caller alone: waking helpers would
    // cost more than they save.
    static constexpr std::size_t kSmallBatch = 16;

    explicit OpenCrew(unsigned helpers);
    ~OpenCrew();
    OpenCrew(const OpenCrew&) = delete;
    OpenCrew& operator=(const OpenCrew&) = delete;

    // Calls job(i) for every i in [0, count), on the helpers and, in finish(),
    // the caller. start() returns at once (a small batch, or one without
    // helpers, runs right here); finish() returns once every job has run.
    // `job` must live until finish() returns; nothing else may use the crew
    // in between.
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
