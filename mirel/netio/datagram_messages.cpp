/*
 * Fills mmsghdr entries for batched receive and send. On receive it leaves room for a UDP_GRO
 * size; on send it attaches a UDP_SEGMENT size. It also reads the joined size back out of received
 * control data.
 */
#include "mirel/netio/datagram_messages.h"

#include <netinet/udp.h>

#include <cstring>

namespace mirel {

void prepareReceive(mmsghdr& message, iovec& vector, std::uint8_t* buffer, std::size_t capacity,
                    sockaddr_storage& source, std::uint8_t* control) {
    vector = {buffer, capacity};
    std::memset(&message, 0, sizeof message);
    message.msg_hdr.msg_iov = &vector;
    message.msg_hdr.msg_iovlen = 1;
    message.msg_hdr.msg_name = &source;
    // Reset on every prepare because the kernel overwrites it with the sender's actual address
    // length.
    message.msg_hdr.msg_namelen = sizeof source;
    if (control) {
        message.msg_hdr.msg_control = control;
        message.msg_hdr.msg_controllen = kJoinedControlBytes;
    }
}

std::size_t joinedSegmentSize(const msghdr& header) {
    std::size_t segment = 0;
    // CMSG_NXTHDR takes a non-const header but only reads it.
    auto& readable = const_cast<msghdr&>(header);
    for (cmsghdr* c = CMSG_FIRSTHDR(&readable); c; c = CMSG_NXTHDR(&readable, c)) {
        // The length check keeps a short control entry from being read as an int. A later matching
        // entry replaces an earlier one, and a size of 0 or below counts as a lone datagram.
        if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO &&
            c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int size = 0;
            std::memcpy(&size, CMSG_DATA(c), sizeof size);
            segment = size > 0 ? static_cast<std::size_t>(size) : 0;
        }
    }
    return segment;
}

void prepareSend(mmsghdr& message, iovec* vectors, std::size_t count, sockaddr_storage& address,
                 socklen_t addressLength, std::uint8_t* control, std::uint16_t segmentSize) {
    std::memset(&message, 0, sizeof message);
    msghdr& header = message.msg_hdr;
    header.msg_iov = vectors;
    header.msg_iovlen = count;
    header.msg_name = &address;
    header.msg_namelen = addressLength;
    // A single datagram leaves msg_control null from the memset, so it goes out without a segment
    // size.
    if (count <= 1)
        return;
    header.msg_control = control;
    header.msg_controllen = kSegmentControlBytes;
    cmsghdr* c = CMSG_FIRSTHDR(&header);
    c->cmsg_level = SOL_UDP;
    c->cmsg_type = UDP_SEGMENT;
    c->cmsg_len = CMSG_LEN(sizeof segmentSize);
    std::memcpy(CMSG_DATA(c), &segmentSize, sizeof segmentSize);
}

}  // namespace mirel
