/*
 * Tests the helpers that fill message arrays for sendmmsg and recvmmsg with UDP segmentation and
 * receive joining. joinedSegmentSize reads the UDP_GRO size from a received message's control data
 * and gives 0 when none is usable; SendMessages::prepare points a message at a run of its vectors
 * and adds a UDP_SEGMENT control only when the run holds more than one; ReceiveMessages::prepare
 * points each message at its buffer and source slot and, when joining is asked for, at its control
 * buffer. The last test sends a run across loopback and reads it back, whether or not the kernel
 * supports either offload.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "mirel/base/unique_fd.h"
#include "mirel/netio/datagram_messages.h"
#include "mirel/netio/endpoint.h"

namespace mirel {
namespace {

// One control message as the kernel would write it.
struct ControlPart {
    // Level, type and the int written as the message's data.
    int level;
    int type;
    int value;
    std::size_t dataBytes;  // what cmsg_len claims after the header
};

// One parameter: named control messages and the segment size joinedSegmentSize must return for
// them.
struct SegmentCase {
    const char* name;
    std::vector<ControlPart> parts;
    std::size_t segment;
};

class JoinedSegmentSize : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(JoinedSegmentSize, ReadsOnlyAWholeUdpGroMessage) {
    // Room for four int-sized control messages, zeroed and aligned so CMSG_FIRSTHDR and
    // CMSG_NXTHDR can walk it.
    alignas(cmsghdr) std::uint8_t control[4 * CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};
    header.msg_control = control;
    // The whole buffer is offered while building, since CMSG_NXTHDR returns null past
    // msg_controllen; it is trimmed to what was written afterwards.
    header.msg_controllen = sizeof control;
    std::size_t used = 0;
    cmsghdr* c = CMSG_FIRSTHDR(&header);
    for (const ControlPart& part : GetParam().parts) {
        ASSERT_NE(c, nullptr);
        c->cmsg_level = part.level;
        c->cmsg_type = part.type;
        c->cmsg_len = CMSG_LEN(part.dataBytes);
        std::memcpy(CMSG_DATA(c), &part.value, sizeof part.value);
        // Each part occupies the space of an int-sized message, whatever its cmsg_len claims.
        used += CMSG_SPACE(sizeof(int));
        c = CMSG_NXTHDR(&header, c);
    }
    header.msg_controllen = used;
    // With no parts the control pointer is null, as for a message that carried no control data.
    if (used == 0)
        header.msg_control = nullptr;
    EXPECT_EQ(joinedSegmentSize(header), GetParam().segment);
}

// Only a SOL_UDP UDP_GRO message with a positive value and a length that holds an int yields its
// value; anything else gives 0, and another message before it is stepped over.
INSTANTIATE_TEST_SUITE_P(
    Controls, JoinedSegmentSize,
    ::testing::Values(SegmentCase{"NoControl", {}, 0},
                      SegmentCase{"Joined", {{SOL_UDP, UDP_GRO, 1200, sizeof(int)}}, 1200},
                      SegmentCase{"ZeroSize", {{SOL_UDP, UDP_GRO, 0, sizeof(int)}}, 0},
                      SegmentCase{"NegativeSize", {{SOL_UDP, UDP_GRO, -5, sizeof(int)}}, 0},
                      SegmentCase{"OtherLevel", {{SOL_SOCKET, UDP_GRO, 1200, sizeof(int)}}, 0},
                      SegmentCase{"OtherType", {{SOL_UDP, UDP_SEGMENT, 1200, sizeof(int)}}, 0},
                      // A length that cannot hold the int is not read past.
                      SegmentCase{"Truncated", {{SOL_UDP, UDP_GRO, 1200, 2}}, 0},
                      SegmentCase{"AfterAnother",
                                  {{SOL_SOCKET, SO_TIMESTAMP, 7, sizeof(int)},
                                   {SOL_UDP, UDP_GRO, 900, sizeof(int)}},
                                  900}),
    [](const auto& param) { return param.param.name; });

TEST(PrepareSend, SegmentsOnlyARunOfSeveral) {
    SendMessages<4> out;
    sockaddr_storage address{};
    std::uint8_t data[3][8] = {};
    for (std::size_t i = 0; i < 3; ++i) out.vectors[i] = {data[i], sizeof data[i]};
    // Message 0 takes vector 0 alone; message 1 takes vectors 1 and 2 with a 1400-byte segment
    // size.
    out.prepare(0, 0, 1, address, sizeof(sockaddr_in), 8);
    out.prepare(1, 1, 2, address, sizeof(sockaddr_in), 1400);

    const msghdr& single = out.messages[0].msg_hdr;
    EXPECT_EQ(single.msg_iov, &out.vectors[0]);
    EXPECT_EQ(single.msg_iovlen, 1u);
    EXPECT_EQ(single.msg_name, &address);
    EXPECT_EQ(single.msg_namelen, sizeof(sockaddr_in));
    // One vector means no control message, even with a segment size given.
    EXPECT_EQ(single.msg_control, nullptr);
    EXPECT_EQ(single.msg_controllen, 0u);

    msghdr& run = out.messages[1].msg_hdr;
    EXPECT_EQ(run.msg_iov, &out.vectors[1]);
    EXPECT_EQ(run.msg_iovlen, 2u);
    const cmsghdr* c = CMSG_FIRSTHDR(&run);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->cmsg_level, SOL_UDP);
    EXPECT_EQ(c->cmsg_type, UDP_SEGMENT);
    // The segment size is written as a 16-bit value.
    ASSERT_EQ(c->cmsg_len, CMSG_LEN(sizeof(std::uint16_t)));
    std::uint16_t segment = 0;
    std::memcpy(&segment, CMSG_DATA(c), sizeof segment);
    EXPECT_EQ(segment, 1400);
}

TEST(PrepareReceive, AsksForTheSegmentSizeOnlyWhenJoined) {
    ReceiveMessages<2> in;
    std::uint8_t buffer[2][16];
    in.messages[1].msg_hdr.msg_flags = 0x55;  // left from an earlier call
    in.prepare(0, buffer[0], sizeof buffer[0], false);
    in.prepare(1, buffer[1], sizeof buffer[1], true);
    for (int i = 0; i < 2; ++i) {
        const msghdr& header = in.messages[i].msg_hdr;
        EXPECT_EQ(header.msg_iov, &in.vectors[i]);
        EXPECT_EQ(header.msg_iovlen, 1u);
        EXPECT_EQ(in.vectors[i].iov_base, buffer[i]);
        EXPECT_EQ(in.vectors[i].iov_len, sizeof buffer[i]);
        EXPECT_EQ(header.msg_name, &in.sources[i]);
        EXPECT_EQ(header.msg_namelen, sizeof(sockaddr_storage));
        // prepare clears flags left from an earlier receive.
        EXPECT_EQ(header.msg_flags, 0);
    }
    EXPECT_EQ(in.messages[0].msg_hdr.msg_control, nullptr);
    // Only the joined message gets its control buffer, with kJoinedControlBytes as its length.
    EXPECT_EQ(in.messages[1].msg_hdr.msg_control, in.controls[1]);
    EXPECT_EQ(in.messages[1].msg_hdr.msg_controllen, kJoinedControlBytes);
}

UniqueFd loopbackSocket(std::uint16_t& port) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return {};
    const timeval patience{5, 0};  // a lost datagram fails the test instead of hanging it
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    socklen_t length = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// Through real sockets: a segmented run arrives as its datagrams, joined or
// not, and each message names its sender.
TEST(DatagramMessages, RunCrossesLoopbackIntact) {
    std::uint16_t receiverPort = 0;
    std::uint16_t senderPort = 0;
    UniqueFd receiver = loopbackSocket(receiverPort);
    UniqueFd sender = loopbackSocket(senderPort);
    ASSERT_TRUE(receiver && sender);
    const int on = 1;
    // Joining may be unsupported; joins then stays false and the receives ask for no control data.
    const bool joins = ::setsockopt(receiver.get(), SOL_UDP, UDP_GRO, &on, sizeof on) == 0;

    constexpr std::size_t kSize = 100;
    std::uint8_t payload[3][kSize];
    for (std::size_t i = 0; i < 3; ++i) std::memset(payload[i], static_cast<int>('a' + i), kSize);
    SendMessages<3> out;
    for (std::size_t i = 0; i < 3; ++i) out.vectors[i] = {payload[i], kSize};
    sockaddr_storage to{};
    const socklen_t toLength =
        parseEndpoint("127.0.0.1:" + std::to_string(receiverPort))->toSockaddr(to);
    // One message sends the three 100-byte vectors as a run with 100-byte segments.
    out.prepare(0, 0, 3, to, toLength, kSize);
    if (::sendmmsg(sender.get(), out.messages, 1, 0) != 1) {
        // No UDP segmentation on this system: the same datagrams one message each.
        for (std::size_t i = 0; i < 3; ++i) out.prepare(i, i, 1, to, toLength, kSize);
        ASSERT_EQ(::sendmmsg(sender.get(), out.messages, 3, 0), 3) << std::strerror(errno);
    }

    std::vector<std::uint8_t> got;
    std::uint8_t buffers[3][3 * kSize];
    ReceiveMessages<3> in;
    // Reading goes on until all 300 bytes arrive, whether as three datagrams or fewer joined ones.
    while (got.size() < 3 * kSize) {
        for (std::size_t i = 0; i < 3; ++i) in.prepare(i, buffers[i], sizeof buffers[i], joins);
        const int n = ::recvmmsg(receiver.get(), in.messages, 3, 0, nullptr);
        ASSERT_GT(n, 0) << std::strerror(errno);
        for (int i = 0; i < n; ++i) {
            const std::size_t length = in.messages[i].msg_len;
            const std::size_t segment = joinedSegmentSize(in.messages[i].msg_hdr);
            // A message without a segment size must be one 100-byte datagram; a joined one must
            // report 100.
            EXPECT_TRUE(segment == 0 ? length == kSize : segment == kSize) << length;
            EXPECT_EQ(nativeEndpoint::fromSockaddr(in.sources[i]).Port, senderPort);
            got.insert(got.end(), buffers[i], buffers[i] + length);
        }
    }
    ASSERT_EQ(got.size(), 3 * kSize);
    // Bytes come back in send order: byte 150, for example, must be 'b'.
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], 'a' + i / kSize) << "byte " << i;
}

}  // namespace
}  // namespace mirel
