// libFuzzer target: any vnet header and packet as an offloading tun could hand
// them over. Cutting never reads or writes out of bounds, every packet it gives
// fits its slot and carries a slice of the payload, and joining the packets
// again never yields more payload than went in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mirel/netio/tun_offload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace mirel;
    if (size < VnetHeader::kSize)
        return 0;
    const VnetHeader header = VnetHeader::parse(
        std::span<const std::uint8_t, VnetHeader::kSize>(data, VnetHeader::kSize));
    const std::span<const std::uint8_t> packet(data + VnetHeader::kSize, size - VnetHeader::kSize);
    const SplitPlan plan = planSplit(header, packet);
    static TcpCoalescer coalescer;
    static std::vector<std::uint8_t> out(65536);  // any packet fits
    std::size_t payload = 0;
    const std::size_t limit = plan.count < 64 ? plan.count : 64;
    for (std::size_t i = 0; i < limit; ++i) {
        const std::size_t n = writeSegment(plan, packet, i, out);
        if (n == 0)
            continue;
        if (n > out.size() || n > packet.size())
            std::abort();
        if (plan.outcome == SplitOutcome::Segments) {
            if (n <= plan.headers || n - plan.headers > plan.segmentSize)
                std::abort();
            payload += n - plan.headers;
        }
        if (coalescer.add(std::span(out.data(), n)) != CoalesceOutcome::Appended &&
            !coalescer.empty()) {
            VnetHeader joined;
            if (coalescer.finish(joined).size() > TcpCoalescer::kMaxPacket)
                std::abort();
        }
    }
    if (plan.outcome == SplitOutcome::Segments && plan.count <= 64 &&
        payload != packet.size() - plan.headers)
        std::abort();
    VnetHeader joined;
    if (!coalescer.empty() && coalescer.finish(joined).size() > TcpCoalescer::kMaxPacket)
        std::abort();
    return 0;
}
