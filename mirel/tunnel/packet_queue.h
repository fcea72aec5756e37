#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

namespace mirel {

// Fixed-capacity FIFO of pointers for the packet path: a ring allocated once,
// so queueing never allocates. Batch operations take the lock once per batch.
// close() makes waiting pops return (and later pushes fail); what was queued can
// still be taken with try_pop. reopen() empties it for a new run. Thread-safe.
//
// A push wakes one sleeping consumer per `itemsPerWake` new items, never more
// than are asleep, and never all at once: a consumer takes a batch of that size,
// and waking every worker for one batch costs more than sealing it. A consumer
// that is awake checks the queue again before it sleeps, so nothing is stranded.
template <typename T>
class RingQueue {
  public:
    explicit RingQueue(std::size_t capacity, std::size_t itemsPerWake = 1)
        : slots_(capacity ? capacity : 1), itemsPerWake_(itemsPerWake ? itemsPerWake : 1) {}
    RingQueue(const RingQueue&) = delete;
    RingQueue& operator=(const RingQueue&) = delete;

    // Never waits. False when full or closed.
    bool try_push(T* item) { return try_push_batch(std::span<T* const>(&item, 1)) == 1; }

    // Pushes a prefix of `items` that fits; returns how many went in.
    std::size_t try_push_batch(std::span<T* const> items) {
        std::size_t pushed = 0;
        std::size_t wake = 0;
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                return 0;
            while (pushed < items.size() && size_ < slots_.size()) {
                slots_[(head_ + size_) % slots_.size()] = items[pushed++];
                ++size_;
            }
            wake = std::min((pushed + itemsPerWake_ - 1) / itemsPerWake_, waiting_);
        }
        for (std::size_t i = 0; i < wake; ++i) not_empty_.notify_one();
        return pushed;
    }

    // Waits for at least one item (or close) and takes up to out.size().
    // Returns 0 only once closed.
    std::size_t pop_batch(std::span<T*> out) {
        std::unique_lock lock(mutex_);
        while (!closed_ && size_ == 0) {
            ++waiting_;
            not_empty_.wait(lock);
            --waiting_;
        }
        if (closed_)
            return 0;
        return take(out);
    }

    // Takes up to out.size() without waiting, closed or not.
    std::size_t try_pop_batch(std::span<T*> out) {
        std::lock_guard lock(mutex_);
        return take(out);
    }
    T* try_pop() {
        T* item = nullptr;
        return try_pop_batch(std::span<T*>(&item, 1)) ? item : nullptr;
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        not_empty_.notify_all();
    }
    // REQUIRES: nobody uses the queue; it must have been drained.
    void reopen() {
        std::lock_guard lock(mutex_);
        closed_ = false;
        head_ = size_ = 0;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return size_;
    }
    bool empty() const { return size() == 0; }

  private:
    std::size_t take(std::span<T*> out) {
        std::size_t n = 0;
        while (n < out.size() && size_ > 0) {
            out[n++] = slots_[head_];
            head_ = (head_ + 1) % slots_.size();
            --size_;
        }
        return n;
    }

    std::vector<T*> slots_;
    const std::size_t itemsPerWake_;
    mutable std::mutex mutex_;
    std::condition_variable not_empty_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    std::size_t waiting_ = 0;  // consumers blocked in pop_batch
    bool closed_ = false;
};

// A pool of reusable objects, all made up front. get() waits while the pool is
// empty, until something is given back or the pool is shut down (then nullptr).
// Thread-safe.
template <typename T>
class ObjectPool {
  public:
    explicit ObjectPool(std::size_t count) : storage_(count) {
        free_.reserve(count);
        for (auto& object : storage_) free_.push_back(&object);
    }
    ObjectPool(const ObjectPool&) = delete;
    ObjectPool& operator=(const ObjectPool&) = delete;

    T* get() {
        std::unique_lock lock(mutex_);
        while (!shutdown_ && free_.empty()) {
            ++waiting_;
            available_.wait(lock);
            --waiting_;
        }
        if (free_.empty())
            return nullptr;
        T* object = free_.back();
        free_.pop_back();
        return object;
    }
    T* try_get() {
        std::lock_guard lock(mutex_);
        if (free_.empty())
            return nullptr;
        T* object = free_.back();
        free_.pop_back();
        return object;
    }
    // Takes up to out.size() objects without waiting; returns how many.
    std::size_t try_get_batch(std::span<T*> out) {
        std::lock_guard lock(mutex_);
        const std::size_t n = std::min(out.size(), free_.size());
        std::copy(free_.end() - static_cast<std::ptrdiff_t>(n), free_.end(), out.begin());
        free_.resize(free_.size() - n);
        return n;
    }
    void put(T* object) { put_batch(std::span<T* const>(&object, 1)); }
    void put_batch(std::span<T* const> objects) {
        std::size_t wake = 0;
        {
            std::lock_guard lock(mutex_);
            // Capacity reserved up front: no allocation.
            free_.insert(free_.end(), objects.begin(), objects.end());
            wake = std::min(objects.size(), waiting_);
        }
        // Per packet: no system call unless somebody waits.
        for (std::size_t i = 0; i < wake; ++i) available_.notify_one();
    }
    // Wakes every get(); from now on get() answers nullptr once the pool is empty.
    void shutdown() {
        {
            std::lock_guard lock(mutex_);
            shutdown_ = true;
        }
        available_.notify_all();
    }
    std::size_t available() const {
        std::lock_guard lock(mutex_);
        return free_.size();
    }
    std::size_t capacity() const { return storage_.size(); }

  private:
    std::vector<T> storage_;
    std::vector<T*> free_;
    mutable std::mutex mutex_;
    std::condition_variable available_;
    std::size_t waiting_ = 0;  // callers blocked in get()
    bool shutdown_ = false;
};

// Free objects one thread keeps at hand, taken from a pool up to N at a time so
// the pool's lock is taken once per handful rather than once per packet. What
// it holds counts in `parked` (free, to whoever counts) and goes back to the
// pool on release() or when the stash ends. Not thread-safe.
template <typename T, std::size_t N>
class PoolStash {
  public:
    PoolStash(ObjectPool<T>& pool, std::atomic<std::size_t>& parked)
        : pool_(pool), parked_(parked) {}
    ~PoolStash() { release(); }
    PoolStash(const PoolStash&) = delete;
    PoolStash& operator=(const PoolStash&) = delete;

    // An object without waiting, or nullptr when the pool has none free.
    T* try_take() {
        if (count_ == 0) {
            count_ = pool_.try_get_batch(std::span<T*>(items_, N));
            parked_.fetch_add(count_, std::memory_order_relaxed);
            if (count_ == 0)
                return nullptr;
        }
        parked_.fetch_sub(1, std::memory_order_relaxed);
        return items_[--count_];
    }
    // The object the next try_take() gives without going to the pool, or nullptr.
    T* peek() const { return count_ ? items_[count_ - 1] : nullptr; }
    // Gives back what it holds, e.g. before the thread sleeps.
    void release() {
        if (count_ == 0)
            return;
        pool_.put_batch(std::span<T* const>(items_, count_));
        parked_.fetch_sub(count_, std::memory_order_relaxed);
        count_ = 0;
    }

  private:
    ObjectPool<T>& pool_;
    std::atomic<std::size_t>& parked_;
    T* items_[N] = {};
    std::size_t count_ = 0;
};

}  // namespace mirel
