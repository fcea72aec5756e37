#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

namespace mirel {

// Control space of a received message for the segment size the kernel gives
// with datagrams it joined (UDP_GRO, an int).
inline constexpr std::size_t kJoinedControlBytes = CMSG_SPACE(sizeof(int));
// Control space of a sent message for its segment size (UDP_SEGMENT, 16 bits).
inline constexpr std::size_t kSegmentControlBytes = CMSG_SPACE(sizeof(std::uint16_t));

// Points `message` at one buffer and at room for the sender's address, and for
// the joined segment size when `control` is given (kJoinedControlBytes, aligned
// for cmsghdr). Every other field is cleared.
void prepareReceive(mmsghdr& message, iovec& vector, std::uint8_t* buffer, std::size_t capacity,
                    sockaddr_storage& source, std::uint8_t* control = nullptr);

// The size of each datagram in a received message the kernel joined (UDP_GRO),
// or 0 for a message of one datagram.
std::size_t joinedSegmentSize(const msghdr& header);

// Points `message` at `count` vectors (filled by the caller) for `address`.
// More than one vector goes as one segmented message (UDP_SEGMENT) of
// `segmentSize` bytes each, the last possibly shorter, its size written into
// `control` (kSegmentControlBytes, aligned for cmsghdr). Every other field is cleared.
void prepareSend(mmsghdr& message, iovec* vectors, std::size_t count, sockaddr_storage& address,
                 socklen_t addressLength, std::uint8_t* control, std::uint16_t segmentSize);

// The arrays of one recvmmsg call of up to N messages.
template <std::size_t N>
struct ReceiveMessages {
    mmsghdr messages[N];
    iovec vectors[N];
    sockaddr_storage sources[N];
    alignas(cmsghdr) std::uint8_t controls[N][kJoinedControlBytes];

    // Message i receives into `buffer`; `joined` also asks for its segment size.
    void prepare(std::size_t i, std::uint8_t* buffer, std::size_t capacity, bool joined) {
        prepareReceive(messages[i], vectors[i], buffer, capacity, sources[i],
                       joined ? controls[i] : nullptr);
    }
};

// The arrays of one sendmmsg call of up to N messages of N datagrams in all,
// datagram d in vectors[d].
template <std::size_t N>
struct SendMessages {
    mmsghdr messages[N];
    iovec vectors[N];
    alignas(cmsghdr) std::uint8_t controls[N][kSegmentControlBytes];

    // Message m carries the `count` datagrams from vectors[first] on.
    void prepare(std::size_t m, std::size_t first, std::size_t count, sockaddr_storage& address,
                 socklen_t addressLength, std::uint16_t segmentSize) {
        prepareSend(messages[m], &vectors[first], count, address, addressLength, controls[m],
                    segmentSize);
    }
};

}  // namespace mirel
