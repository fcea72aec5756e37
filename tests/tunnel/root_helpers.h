/*
 * Helpers for root-only tunnel tests. configureLink brings a named interface up with an IPv4
 * address and a /24 mask, using socket ioctls. echoRequest builds a complete IPv4 ICMP echo
 * request whose two checksums come from internetChecksum.
 */
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "mirel/base/unique_fd.h"
#include "tests/support/root.h"
#include "tests/support/tun.h"

namespace mirel::test {

// Sets the link of `name` up and gives it address `address`/24 (ioctls, no tools).
inline bool configureLink(const char* name, const char* address) {
    // Any IPv4 datagram socket can carry the interface ioctls; if it fails to open, the first
    // ioctl fails and false is returned.
    UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    // Copying at most IFNAMSIZ - 1 characters leaves the zeroed last byte as the terminator.
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    auto* sin = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
    sin->sin_family = AF_INET;
    inet_pton(AF_INET, address, &sin->sin_addr);
    if (::ioctl(s.get(), SIOCSIFADDR, &request) != 0)
        return false;
    // The same request is reused, with only the address field changed to the mask.
    inet_pton(AF_INET, "255.255.255.0", &sin->sin_addr);
    if (::ioctl(s.get(), SIOCSIFNETMASK, &request) != 0)
        return false;
    // Flags are read first, so that adding up and running keeps the interface's other flags.
    if (::ioctl(s.get(), SIOCGIFFLAGS, &request) != 0)
        return false;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    return ::ioctl(s.get(), SIOCSIFFLAGS, &request) == 0;
}

inline std::uint16_t internetChecksum(const std::uint8_t* data, std::size_t length) {
    std::uint32_t sum = 0;
    // Sums big-endian 16-bit words in 32 bits; an odd last byte counts as a high byte with a zero
    // low byte.
    for (std::size_t i = 0; i + 1 < length; i += 2) sum += (data[i] << 8) | data[i + 1];
    if (length & 1)
        sum += data[length - 1] << 8;
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// An ICMP echo request of 28 + payload bytes with correct checksums.
inline std::vector<std::uint8_t> echoRequest(const char* src, const char* dst, std::uint16_t id,
                                             std::uint16_t seq, std::size_t payload = 16) {
    // Twenty bytes of IPv4 header and eight of ICMP header come before the payload, so the default
    // packet is 44 bytes.
    std::vector<std::uint8_t> p(28 + payload, 0);
    p[0] = 0x45;
    p[2] = static_cast<std::uint8_t>(p.size() >> 8);
    p[3] = static_cast<std::uint8_t>(p.size());
    // TTL 64, then protocol 1 for ICMP; byte 0 was version 4 with a five-word header.
    p[8] = 64;
    p[9] = 1;
    inet_pton(AF_INET, src, p.data() + 12);
    inet_pton(AF_INET, dst, p.data() + 16);
    // Covers only the 20-byte IP header, computed while bytes 10 and 11 are still zero.
    auto c = internetChecksum(p.data(), 20);
    p[10] = static_cast<std::uint8_t>(c >> 8);
    p[11] = static_cast<std::uint8_t>(c);
    // Type 8 is echo request; its checksum covers the ICMP header and payload and goes into bytes
    // 22 and 23.
    p[20] = 8;
    p[24] = static_cast<std::uint8_t>(id >> 8);
    p[25] = static_cast<std::uint8_t>(id);
    p[26] = static_cast<std::uint8_t>(seq >> 8);
    p[27] = static_cast<std::uint8_t>(seq);
    c = internetChecksum(p.data() + 20, p.size() - 20);
    p[22] = static_cast<std::uint8_t>(c >> 8);
    p[23] = static_cast<std::uint8_t>(c);
    return p;
}

}  // namespace mirel::test
