#pragma once

#include <functional>
#include <mutex>

namespace mirel {

// A value read as copies and changed in place, each under the value's own lock.
// Thread-safe; `look` and `change` must not touch the same Guarded again.
template <typename T>
class Guarded {
  public:
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    // Runs `look` on the value in place, under the lock: for a part of a large
    // value, or a reader that must see it unchanged while it works.
    void read(const std::function<void(const T&)>& look) const {
        std::lock_guard lock(mutex_);
        look(value_);
    }
    void update(const std::function<void(T&)>& change) {
        std::lock_guard lock(mutex_);
        change(value_);
    }

  private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace mirel
