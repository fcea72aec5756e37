// Cutting a 64 KiB TCP super-packet from the tun into tunnel-sized packets, and
// joining the opened packets back into one, per packet of 1288 payload bytes
// (MSS at tunnel MTU 1340 with timestamps).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "mirel/netio/tun_offload.h"

namespace {

// Times the split of a TCP super-packet with its vnet header into tunnel-sized segments, the
// joining of those segments back into one packet, and the ones'-complement sum on its own.
// superPacket builds one IPv4 and TCP packet and fills in the vnet header; the split run plans and
// writes all segments each iteration, while the join run feeds segments split once beforehand to
// one coalescer and finishes it. Each join iteration must append all 50 segments, or the run
// reports an error.
constexpr std::size_t kHeaders = 20 + 32;  // IPv4, TCP with timestamps
// 1340 - 52 = 1288 payload bytes per segment.
constexpr std::size_t kSegment = 1340 - kHeaders;
// 50 × 1288 = 64400 payload bytes, 64452 with the headers, which still fits the 16-bit IPv4 total
// length.
constexpr std::size_t kSegments = 50;

// A super-packet as the kernel writes it: IPv4 + TCP headers (ACK|PSH,
// timestamps), kSegments × kSegment payload bytes, and its vnet header.
std::vector<std::uint8_t> superPacket(mirel::VnetHeader& header) {
    std::vector<std::uint8_t> p(kHeaders + kSegments * kSegment);
    // The payload gets a varying pattern, i*31 cut to one byte, rather than zeros.
    for (std::size_t i = kHeaders; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 31);
    const std::uint8_t ip[20] = {0x45,
                                 0,
                                 static_cast<std::uint8_t>(p.size() >> 8),
                                 static_cast<std::uint8_t>(p.size()),
                                 0x12,
                                 0x34,
                                 0x40,
                                 0,
                                 64,
                                 6,
                                 0,
                                 0,
                                 10,
                                 9,
                                 0,
                                 1,
                                 10,
                                 9,
                                 0,
                                 2};
    std::memcpy(p.data(), ip, sizeof ip);
    const std::uint8_t tcp[32] = {0xac, 0x86, 0x17, 0x70, 0xe8, 0x69, 0xf2, 0x7c, 0,    0,   3,
                                  0xe9, 0x80, 0x18, 0xff, 0xdc, 0,    0,    0,    0,    1,   1,
                                  8,    10,   7,    7,    0x5f, 0x34, 0,    0,    0x30, 0x39};
    std::memcpy(p.data() + 20, tcp, sizeof tcp);
    header.flags = mirel::VnetHeader::kNeedsChecksum;
    header.gsoType = mirel::VnetHeader::kGsoTcp4;
    // headerLength 52 and segmentSize 1288 tell the split where the payload starts and how much
    // goes in each segment.
    header.headerLength = kHeaders;
    header.segmentSize = kSegment;
    // The checksum starts at the TCP header, after the 20-byte IPv4 header, and its field lies 16
    // bytes into the TCP header, as the TCP standard places it.
    header.checksumStart = 20;
    header.checksumOffset = 16;
    return p;
}

void BM_SplitTcpSuperPacket(benchmark::State& state) {
    mirel::VnetHeader header;
    const auto packet = superPacket(header);
    // 1700 bytes hold one segment of 52 + 1288 = 1340 bytes with room to spare.
    std::vector<std::uint8_t> out(1700);
    for (auto _ : state) {
        // The plan is made inside the loop, so its cost is part of each measurement.
        const mirel::SplitPlan plan = mirel::planSplit(header, packet);
        for (std::size_t i = 0; i < plan.count; ++i)
            benchmark::DoNotOptimize(mirel::writeSegment(plan, packet, i, out));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSegments));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packet.size()));
}
BENCHMARK(BM_SplitTcpSuperPacket);

void BM_CoalesceTcpSegments(benchmark::State& state) {
    mirel::VnetHeader header;
    const auto packet = superPacket(header);
    const mirel::SplitPlan plan = mirel::planSplit(header, packet);
    std::vector<std::vector<std::uint8_t>> segments;
    // Segments are written once, before timing, and trimmed to their real length.
    for (std::size_t i = 0; i < plan.count; ++i) {
        std::vector<std::uint8_t> out(1700);
        out.resize(mirel::writeSegment(plan, packet, i, out));
        segments.push_back(std::move(out));
    }
    auto coalescer = std::make_unique<mirel::TcpCoalescer>();
    std::size_t joined = 0;
    for (auto _ : state) {
        // Counts only Appended outcomes; with the check below, even the first segment of every
        // batch must report Appended, which needs finish to leave the coalescer ready for the next
        // batch.
        for (const auto& segment : segments)
            joined += coalescer->add(segment) == mirel::CoalesceOutcome::Appended;
        mirel::VnetHeader out;
        benchmark::DoNotOptimize(coalescer->finish(out).data());
    }
    if (joined != state.iterations() * kSegments)
        state.SkipWithError("a segment was not joined");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSegments));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packet.size()));
}
BENCHMARK(BM_CoalesceTcpSegments);

// The ones'-complement sum alone, over one tunnel-sized packet and over 64 KiB.
void BM_OnesSum(benchmark::State& state) {
    const std::size_t length = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
    const std::span<const std::uint8_t> input(bytes);
    for (auto _ : state) {
        // Marking the input as used each round keeps the sum from being lifted out of the loop.
        benchmark::DoNotOptimize(input.data());
        benchmark::DoNotOptimize(mirel::onesSum(input));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}
BENCHMARK(BM_OnesSum)->Arg(1340)->Arg(65536);

}  // namespace
