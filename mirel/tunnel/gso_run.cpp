/*
 * Splits a send batch into runs that one segmentation message can carry: starting at the first
 * datagram, a run grows while the next datagram is no longer than the first and passes none of the
 * limits, and it records why it stopped.
 */
#include "mirel/tunnel/gso_run.h"

#include <cassert>

namespace mirel {

GsoRun nextGsoRun(std::span<const OutgoingDatagram> pending, bool segmentation) {
    assert(!pending.empty());
    GsoRun run;
    run.segmentSize = pending[0].length;
    if (!segmentation) {
        run.end = GsoRunEnd::NotSegmenting;
        return run;
    }
    std::size_t total = run.segmentSize;
    for (;; ++run.count) {
        if (run.count == pending.size()) {
            run.end = GsoRunEnd::BatchEnd;
            return run;
        }
        const std::size_t next = pending[run.count].length;
        if (run.segmentSize == 0 || next == 0) {
            run.end = GsoRunEnd::EmptyDatagram;
            return run;
        }
        if (run.count == kMaxGsoSegments) {
            run.end = GsoRunEnd::SegmentLimit;
            return run;
        }
        // A datagram shorter than the segment size may only end a run: lengths 1400, 1400, 900,
        // 1400 give count 3, which ends with ShorterTail once the 1400 behind the 900 is looked
        // at.
        if (pending[run.count - 1].length != run.segmentSize) {
            run.end = GsoRunEnd::ShorterTail;
            return run;
        }
        if (next > run.segmentSize) {
            run.end = GsoRunEnd::LongerFollows;
            return run;
        }
        if (total + next > kMaxGsoBytes) {
            run.end = GsoRunEnd::ByteLimit;
            return run;
        }
        total += next;
    }
}

}  // namespace mirel
