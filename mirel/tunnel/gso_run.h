#pragma once

#include <cstddef>
#include <span>

#include "mirel/tunnel/udp_bind.h"

namespace mirel {

// Limits of one UDP segmentation (GSO) message: the kernel's segment count
// (UDP_MAX_SEGMENTS), and a UDP payload that stays under 64 KiB with its headers.
inline constexpr std::size_t kMaxGsoSegments = 64;
inline constexpr std::size_t kMaxGsoBytes = 65000;

// Why a run ended after its last datagram.
enum class GsoRunEnd {
    BatchEnd,       // no datagram follows
    NotSegmenting,  // segmentation is off: every datagram alone
    EmptyDatagram,  // the first or the next datagram is empty
    SegmentLimit,   // kMaxGsoSegments datagrams
    ShorterTail,    // the last one is shorter: it can only end a run
    LongerFollows,  // the next one is longer than the segment size
    ByteLimit,      // the next one would pass kMaxGsoBytes
};

// A run of datagrams that goes down as one message: `count` datagrams, all of
// `segmentSize` bytes but the last, which may be shorter. A run of one is sent
// without a segment size.
struct GsoRun {
    std::size_t count = 1;
    std::size_t segmentSize = 0;
    GsoRunEnd end = GsoRunEnd::BatchEnd;
};

// The run that starts at pending[0]. REQUIRES: pending is not empty.
[[nodiscard]] GsoRun nextGsoRun(std::span<const OutgoingDatagram> pending, bool segmentation);

}  // namespace mirel
