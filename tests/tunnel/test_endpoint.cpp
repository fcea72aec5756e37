/*
 * Checks two networking pieces: parseEndpoint, which takes only literal IPv4 or bracketed IPv6
 * addresses with a port and reports why it refuses anything else, and the UDP bind from
 * createBind, which sends batches, receives several datagrams per call and lets Close wake a
 * blocked receiver. The parameterized suite sends one batch mixing runs of equal and unequal sizes
 * and expects each datagram back separately, whole and in order, with receive offload on and off.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "mirel/netio/endpoint.h"
#include "mirel/tunnel/udp_bind.h"

namespace mirel {
namespace {

TEST(Endpoint, ParsesLiteralsOnly) {
    std::string error;
    auto v4 = parseEndpoint("203.0.113.10:4500", &error);
    ASSERT_TRUE(v4) << error;
    EXPECT_EQ(v4->ipLength, 4);
    EXPECT_EQ(v4->DstToString(), "203.0.113.10:4500");
    // DstToBytes gives the four address bytes, then the port high byte first: 4500 is 0x1194, so
    // 0x11 then 0x94.
    EXPECT_EQ(v4->DstToBytes(), (std::vector<std::uint8_t>{0xCB, 0x00, 0x71, 0x0A, 0x94, 0x11}));
    auto v6 = parseEndpoint("[2001:db8::1]:4500");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->ipLength, 16);
    EXPECT_EQ(v6->DstToString(), "[2001:db8::1]:4500");
    auto mapped = parseEndpoint("[::ffff:203.0.113.10]:4500");
    ASSERT_TRUE(mapped);
    EXPECT_TRUE(mapped->isIPv4());
    // No name lookup is done: a hostname fails with the parse error naming it.
    EXPECT_EQ(parseEndpoint("gateway.example:4500", &error), std::nullopt);
    EXPECT_EQ(error, "Failed to parse IP address: gateway.example");
    EXPECT_EQ(parseEndpoint("203.0.113.10", &error), std::nullopt);
    EXPECT_NE(error.find("missing port"), std::string::npos);
    // A port above 65535, an empty or non-numeric port, an unclosed bracket and an unbracketed
    // IPv6 address are all refused.
    for (const char* bad :
         {"203.0.113.10:70000", "203.0.113.10:", "203.0.113.10:ab", "[::1:4500", "1::2:4500"})
        EXPECT_EQ(parseEndpoint(bad), std::nullopt) << bad;
    // The whole address counts: a NUL never cuts it short.
    using namespace std::string_literals;
    // Each of the first three holds an embedded NUL, so a parser stopping there would see a valid
    // address; the last puts IPv4 in brackets.
    for (const auto& bad : {"203.0.113.10\0junk:4500"s, "[2001:db8::1\0junk]:4500"s,
                            "[fe80::1%eth0\0x]:4500"s, "[203.0.113.10]:4500"s})
        EXPECT_EQ(parseEndpoint(bad), std::nullopt) << bad.size();
}

TEST(UdpBind, PortZeroSharedAndBusyPortFails) {
    // Port 0 lets the kernel choose and report the port; binding that port again while `first`
    // holds it must fail and leave `bind` null.
    auto first = createBind(0);
    ASSERT_FALSE(first.error) << first.error.message();
    EXPECT_NE(first.port, 0);
    auto second = createBind(first.port);
    EXPECT_TRUE(second.error);
    EXPECT_EQ(second.bind, nullptr);
}

TEST(UdpBind, BatchSendReceiveAndCloseWakesReceiver) {
    auto a = createBind(0);
    auto b = createBind(0);
    ASSERT_FALSE(a.error);
    ASSERT_FALSE(b.error);
    const auto to = *parseEndpoint("127.0.0.1:" + std::to_string(b.port));
    std::vector<std::uint8_t> payloads[3] = {{1}, {2, 2}, {3, 3, 3}};
    OutgoingDatagram out[3];
    for (int i = 0; i < 3; ++i) out[i] = {payloads[i].data(), payloads[i].size(), {}};
    a.bind->SendBatch(out, to);
    for (auto& o : out) EXPECT_FALSE(o.error);
    std::uint8_t buffers[4][64];
    ReceivedDatagram slots[4];
    for (int i = 0; i < 4; ++i) slots[i] = {buffers[i], 64, 0, {}};
    std::size_t total = 0;
    std::error_code error;
    // One Receive may return fewer datagrams than were sent, so the loop hands over only the slots
    // not yet filled until all three arrived.
    while (total < 3) {
        const auto got = b.bind->Receive(4, std::span(slots + total, 4 - total), error);
        ASSERT_GT(got, 0u) << error.message();
        total += got;
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(slots[i].length, static_cast<std::size_t>(i + 1));
    EXPECT_EQ(slots[0].source.Port, a.port);

    // Close must wake this Receive, blocked on an empty socket, so it returns 0 with
    // operation_canceled; the sleep lets it block first.
    std::thread waiter([&] {
        std::error_code e;
        EXPECT_EQ(b.bind->Receive(4, std::span(slots, 1), e), 0u);
        EXPECT_EQ(e, std::errc::operation_canceled);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    b.bind->Close();
    waiter.join();
    EXPECT_TRUE(b.bind->Send(payloads[0], to));
}

}  // namespace
// Runs of equal sizes go down as segmented messages: every datagram must still
// arrive alone, whole and in order, whatever ends a run; whether the receiver
// lets the kernel join them (UDP_GRO) and cuts them apart itself, or not.
class UdpBindReceive : public ::testing::TestWithParam<bool> {};

TEST_P(UdpBindReceive, BatchOfMixedSizesArrivesDatagramByDatagramInOrder) {
    auto a = createBind(0);
    auto b = createBind(0, GetParam());
    ASSERT_FALSE(a.error);
    ASSERT_FALSE(b.error);
    EXPECT_EQ(b.bind->receiveOffload(4), GetParam());
    const auto to = *parseEndpoint("127.0.0.1:" + std::to_string(b.port));
    // A run longer than one message can hold, a shorter one ending a run, a
    // longer one starting a new run, single bytes, and full-size datagrams again.
    std::vector<std::size_t> sizes(70, 1392);
    for (std::size_t size : {1000, 1392, 1392, 1500, 1500, 1, 1, 1392, 16, 1392, 1392})
        sizes.push_back(size);
    for (int i = 0; i < 60; ++i) sizes.push_back(1392);
    std::vector<std::vector<std::uint8_t>> payloads;
    std::vector<OutgoingDatagram> out;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        payloads.emplace_back(sizes[i], static_cast<std::uint8_t>(i));
    for (auto& payload : payloads) out.push_back({payload.data(), payload.size(), {}});
    a.bind->SendBatch(out, to);
    for (const auto& o : out) EXPECT_FALSE(o.error) << o.error.message();

    // Eight 2048-byte slots, larger than the biggest 1500-byte datagram; they are reset each round
    // because Receive overwrites their lengths.
    std::vector<std::uint8_t> storage(8 * 2048);
    ReceivedDatagram slots[8];
    std::size_t seen = 0;
    std::error_code error;
    while (seen < sizes.size()) {
        for (std::size_t i = 0; i < 8; ++i) slots[i] = {storage.data() + i * 2048, 2048, 0, {}};
        const auto got = b.bind->Receive(
            4, std::span(slots, std::min<std::size_t>(8, sizes.size() - seen)), error);
        ASSERT_GT(got, 0u) << error.message();
        for (std::size_t i = 0; i < got; ++i, ++seen) {
            // Datagram i is filled with byte i modulo 256, so comparing contents also catches
            // reordering.
            ASSERT_EQ(slots[i].length, sizes[seen]) << "datagram " << seen;
            EXPECT_EQ(std::vector<std::uint8_t>(slots[i].buffer, slots[i].buffer + slots[i].length),
                      payloads[seen])
                << "datagram " << seen;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ReceiveOffload, UdpBindReceive, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "Joined" : "OneByOne"; });

}  // namespace mirel
