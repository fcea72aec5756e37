// libFuzzer target: any lengths of a batch, cut into runs as SendBatch does.
// Every datagram lands in exactly one run, in order; a run of several has one
// segment size, at most one shorter datagram and that one last, no empty
// datagram, at most kMaxGsoSegments datagrams and kMaxGsoBytes bytes; and the
// end a run names holds for the datagrams around it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mirel/tunnel/gso_run.h"

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mirel;
    if (size < 1)
        return 0;
    const bool segmentation = data[0] & 1;
    // Two bytes a length; a high first bit picks a small length so that equal
    // sizes and the byte limit are both reached often.
    std::vector<OutgoingDatagram> batch;
    for (std::size_t i = 1; i + 1 < size && batch.size() < 256; i += 2) {
        const std::size_t raw = std::size_t{data[i]} << 8 | data[i + 1];
        batch.push_back({nullptr, raw & 0x8000 ? raw & 0x7 : raw, {}});
    }
    std::size_t cursor = 0;
    while (cursor < batch.size()) {
        const std::span<const OutgoingDatagram> pending(batch.data() + cursor,
                                                        batch.size() - cursor);
        const GsoRun run = nextGsoRun(pending, segmentation);
        require(run.count >= 1 && run.count <= pending.size());
        require(run.segmentSize == pending[0].length);
        require(segmentation || run.count == 1);
        if (run.count > 1) {
            std::size_t total = 0;
            for (std::size_t i = 0; i < run.count; ++i) {
                require(pending[i].length > 0);
                require(i + 1 == run.count ? pending[i].length <= run.segmentSize
                                           : pending[i].length == run.segmentSize);
                total += pending[i].length;
            }
            require(run.count <= kMaxGsoSegments && total <= kMaxGsoBytes);
        }
        const bool last = run.count == pending.size();
        const std::size_t tail = pending[run.count - 1].length;
        switch (run.end) {
            case GsoRunEnd::BatchEnd:
                require(last);
                break;
            case GsoRunEnd::NotSegmenting:
                require(!segmentation);
                break;
            case GsoRunEnd::EmptyDatagram:
                require(!last && (run.segmentSize == 0 || pending[run.count].length == 0));
                break;
            case GsoRunEnd::SegmentLimit:
                require(!last && run.count == kMaxGsoSegments);
                break;
            case GsoRunEnd::ShorterTail:
                require(!last && tail < run.segmentSize);
                break;
            case GsoRunEnd::LongerFollows:
                require(!last && pending[run.count].length > run.segmentSize);
                break;
            case GsoRunEnd::ByteLimit: {
                std::size_t total = pending[run.count].length;
                for (std::size_t i = 0; i < run.count; ++i) total += pending[i].length;
                require(!last && total > kMaxGsoBytes);
                break;
            }
        }
        cursor += run.count;
    }
    return 0;
}
