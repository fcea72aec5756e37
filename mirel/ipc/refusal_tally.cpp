/*
 * Counts refusals per interval. Example with a 10 s interval: refusals at t=0 and t=3 give dueAt
 * 10, takeDue(9) returns 0 and takeDue(10) returns 2.
 */
#include "mirel/ipc/refusal_tally.h"

namespace mirel {

void refusalTally::add(clock::time_point now) {
    // Only the first refusal after the count was emptied opens the interval; later ones do not
    // push its end back.
    if (count_ == 0)
        opened_ = now;
    ++count_;
}

std::optional<refusalTally::clock::time_point> refusalTally::dueAt() const {
    if (count_ == 0)
        return std::nullopt;
    return opened_ + interval_;
}

long long refusalTally::takeDue(clock::time_point now) {
    // The count becomes due exactly at the interval's end, not after it.
    if (count_ == 0 || now < opened_ + interval_)
        return 0;
    const long long due = count_;
    // Emptied so the next refusal opens a new interval.
    count_ = 0;
    return due;
}

}  // namespace mirel
