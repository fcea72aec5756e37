/*
 * Shared pieces for tunnel tests that play the access server by hand: fixed tunnel parameters, a
 * host that records the device's callbacks, a loopback UDP socket for the server side, and
 * builders for sealed data messages and bare IPv4 packets. A test builds a device from
 * testTunnelInfo with a RecordingHost, exchanges datagrams with it through ServerSocket, and uses
 * sealData with key index 1 and kKeyOne to make data messages under the key those parameters name.
 */
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "mirel/base/unique_fd.h"
#include "mirel/tunnel/chacha_cipher.h"
#include "mirel/tunnel/device.h"
#include "mirel/tunnel/memory_tun.h"
#include "mirel/tunnel/wire_format.h"
#include "tests/support/eventually.h"

namespace mirel::test {

// 32 bytes, stored at index 1 by testTunnelInfo.
inline const std::string kKeyOne(32, 'k');
// The same 16-character key the challenge-answer test in the wire-format tests uses.
inline const std::string kChallengeKey = "0123456789abcdef";
inline constexpr std::uint32_t kTunnelId = 0x123456;

// Index 1 is both the active key index and the slot holding kKeyOne, so sealData with index 1 and
// kKeyOne matches it.
inline tunnelInfo testTunnelInfo() {
    tunnelInfo info;
    info.ZantivpnId = kTunnelId;
    info.TunnelKeyIndex = 1;
    info.ZantivpnKey = kChallengeKey;
    info.TunnelKeys[1] = kKeyOne;
    return info;
}

// Records what the device tells its owner.
struct RecordingHost : TunnelHost {
    // Both callbacks take this mutex, so a test reading onlineCalls or replies must hold it too.
    std::mutex mutex;
    int onlineCalls = 0;
    std::vector<healthInfo> replies;
    void tunnelOnline(wgDevice&) override {
        std::lock_guard lock(mutex);
        ++onlineCalls;
    }
    bool putHealthInfo(const healthInfo& info) override {
        std::lock_guard lock(mutex);
        replies.push_back(info);
        // Every health info is accepted.
        return true;
    }
};

// A UDP socket on 127.0.0.1 playing the access server by hand.
struct ServerSocket {
    UniqueFd fd;
    std::uint16_t port = 0;
    ServerSocket() : fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        // Asks for an 8 MiB receive buffer, 8 << 20 = 8388608 bytes; SO_RCVBUFFORCE needs
        // CAP_NET_ADMIN, and the call's result is ignored, so without it the kernel default stays.
        const int bytes = 8 << 20;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose; getsockname then reads the chosen port.
        EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    nativeEndpoint endpoint() const { return *parseEndpoint("127.0.0.1:" + std::to_string(port)); }
    void sendTo(std::uint16_t to, std::span<const std::uint8_t> data) const {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(to);
        ::sendto(fd.get(), data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&address),
                 sizeof address);
    }
    // One datagram, or empty after `timeout`.
    std::vector<std::uint8_t> receive(
        std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) const {
        // A timeout and a poll error both return empty, just like a zero-length datagram.
        pollfd p{fd.get(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
            return {};
        // A datagram longer than 2000 bytes is cut to 2000, since recv drops the rest of a UDP
        // datagram.
        std::vector<std::uint8_t> out(2000);
        const auto n = ::recv(fd.get(), out.data(), out.size(), 0);
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return out;
    }
    // Next datagram of `type`, skipping others (online repeats).
    std::vector<std::uint8_t> receiveType(std::uint8_t type) const {
        for (int i = 0; i < 50; ++i) {
            auto d = receive();
            if (d.empty())
                return d;
            // The type is the low five bits of the first byte, the bits buildZantivpnHeader keeps
            // for it.
            if ((d[0] & 31) == type)
                return d;
        }
        // After 50 datagrams of other types it gives up and returns empty, as on a timeout.
        return {};
    }
};

// A sealed data message as the access server would send it.
inline std::vector<std::uint8_t> sealData(std::span<const std::uint8_t> packet,
                                          std::uint8_t keyIndex, const std::string& key,
                                          std::uint64_t counter) {
    // Header, then the packet, then kTagSize bytes for the tag; header and nonce use the same
    // counter, and the packet is sealed in place after the header.
    std::vector<std::uint8_t> out(kMessageHeaderSize + packet.size() + kTagSize);
    writeDataHeader(out, kTunnelId, keyIndex, counter);
    std::copy(packet.begin(), packet.end(), out.begin() + kMessageHeaderSize);
    ChaChaContext ctx;
    ctx.seal(*TunnelKey::fromString(key), nonceForCounter(counter), out.data() + kMessageHeaderSize,
             packet.size());
    return out;
}

// An IPv4 packet of `total` bytes from `src` to `dst` with `tag` in its last byte.
inline std::vector<std::uint8_t> ipv4Packet(std::size_t total, const char* src, const char* dst,
                                            std::uint8_t tag = 0) {
    std::vector<std::uint8_t> p(total, 0);
    // 0x45: version 4, header length five words, 20 bytes; the header checksum stays zero.
    p[0] = 0x45;
    // Total length big-endian: 1340 gives 0x05, 0x3C.
    p[2] = static_cast<std::uint8_t>(total >> 8);
    p[3] = static_cast<std::uint8_t>(total);
    // Protocol 17 is UDP; source goes to bytes 12 to 15 and destination to 16 to 19, so total must
    // be at least 20.
    p[9] = 17;
    inet_pton(AF_INET, src, p.data() + 12);
    inet_pton(AF_INET, dst, p.data() + 16);
    // For total 20 or less the last byte lies in the header, so no tag is written.
    if (total > 20)
        p[total - 1] = tag;
    return p;
}

using mirel::testing::eventually;

}  // namespace mirel::test
