/*
 * add() starts a new interval once the last has run its length, passes its first `burst` refusals
 * and counts the rest; takeDue releases that count one interval after that interval began.
 */
#include "mirel/base/refusal_tally.h"

namespace mirel {

bool refusalTally::add(clock::time_point now) {
    if (!opened_ || now - *opened_ >= interval_) {
        opened_ = now;
        inInterval_ = 0;
    }
    if (++inInterval_ <= burst_)
        return true;
    // Later counts keep the first counted refusal's interval start, so they fall due together with
    // it.
    if (counted_ == 0)
        countedSince_ = *opened_;
    ++counted_;
    return false;
}

std::optional<refusalTally::clock::time_point> refusalTally::dueAt() const {
    if (counted_ == 0)
        return std::nullopt;
    return countedSince_ + interval_;
}

long long refusalTally::takeDue(clock::time_point now) {
    if (counted_ == 0 || (now != clock::time_point::max() && now - countedSince_ < interval_))
        return 0;
    const long long due = counted_;
    counted_ = 0;
    return due;
}

}  // namespace mirel
