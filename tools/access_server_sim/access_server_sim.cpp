#include "tools/access_server_sim/access_server_sim.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "mirel/base/logger.h"
#include "mirel/base/spawn.h"
#include "mirel/tunnel/chacha_cipher.h"
#include "mirel/tunnel/wire_format.h"

namespace mirel::sim {
namespace {

constexpr std::uint8_t kProbeDestination[4] = {169, 254, 201, 201};

UniqueFd udpSocket(const std::string& address, std::uint16_t port, std::uint16_t* bound) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &sin.sin_addr);
    const int bytes = 8 << 20;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0)
        return UniqueFd();
    socklen_t length = sizeof sin;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sin), &length);
    if (bound)
        *bound = ntohs(sin.sin_port);
    return fd;
}

}  // namespace

AccessServerSim::AccessServerSim(Options options)
    : options_(std::move(options)), faults_(options_.faults) {
    for (std::size_t slot = 0; slot < kTunnelKeySlots; ++slot)
        keys_[slot] = TunnelKey::fromString(options_.params.TunnelKeys[slot]);
    socket_ = udpSocket(options_.listenAddress, options_.port, &port_);
    foreign_ = udpSocket(options_.listenAddress, 0, nullptr);
    if (!socket_)
        throw std::runtime_error("access server simulator: cannot bind UDP socket");
    tun_.reset(options_.tunFd);
    udp_ = spawn("simUdp", [this] { udpLoop(); });
    if (tun_)
        tunTask_ = spawn("simTun", [this] { tunLoop(); });
}

AccessServerSim::~AccessServerSim() {
    stop();
}

void AccessServerSim::stop() {
    stop_.close();
    if (udp_.joinable())
        udp_.join();
    if (tunTask_.joinable())
        tunTask_.join();
}

std::optional<nativeEndpoint> AccessServerSim::client() const {
    std::lock_guard lock(mutex_);
    return client_;
}

void AccessServerSim::setFaults(const Faults& faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
}

void AccessServerSim::sendTo(const nativeEndpoint& to, std::span<const std::uint8_t> data,
                             bool foreign) {
    sockaddr_storage address;
    const socklen_t length = to.toSockaddr(address);
    ::sendto(foreign ? foreign_.get() : socket_.get(), data.data(), data.size(), 0,
             reinterpret_cast<sockaddr*>(&address), length);
}

bool AccessServerSim::sendPacket(std::span<const std::uint8_t> packet) {
    ChaChaContext cipher;
    return sendPacket(packet, cipher);
}

bool AccessServerSim::sendPacket(std::span<const std::uint8_t> packet, ChaChaContext& cipher) {
    std::optional<nativeEndpoint> to;
    Faults faults;
    {
        std::lock_guard lock(mutex_);
        to = client_;
        faults = faults_;
    }
    if (!to || faults.silent || packet.size() > kMaxPacketSize)
        return false;
    const std::uint8_t slot = faults.emptySlot ? 255 : options_.params.TunnelKeyIndex;
    const auto& key = keys_[options_.params.TunnelKeyIndex];
    if (!key)
        return false;
    std::array<std::uint8_t, kMessageBufferSize> buffer;
    const std::span message(buffer.data(), kMessageHeaderSize + packet.size() + kTagSize);
    const std::uint64_t counter = counter_.fetch_add(1);
    writeDataHeader(message, options_.params.ZantivpnId, slot, counter);
    std::memcpy(message.data() + kMessageHeaderSize, packet.data(), packet.size());
    cipher.seal(*key, nonceForCounter(counter), message.data() + kMessageHeaderSize, packet.size());
    if (faults.badTag)
        message.back() ^= 0x01;
    if (faults.shortAndUnknown) {
        const std::uint8_t tiny[10] = {msgTypeData};
        std::uint8_t unknown[20] = {9};
        sendTo(*to, tiny);
        sendTo(*to, unknown);
    }
    for (int i = 0; i < (faults.duplicates ? 2 : 1); ++i) {
        sendTo(*to, message, faults.foreignSource);
        counters_.dataSent++;
    }
    return true;
}

void AccessServerSim::udpLoop() {
    // Reads in batches and polls only when the socket is empty: one system call
    // for many datagrams keeps this loop from limiting the tunnel under load.
    constexpr std::size_t kBatch = 32;
    std::vector<std::uint8_t> buffers(kBatch * kMessageBufferSize);
    mmsghdr messages[kBatch];
    iovec vectors[kBatch];
    sockaddr_storage sources[kBatch];
    ChaChaContext cipher;
    while (!stop_.closed()) {
        for (std::size_t i = 0; i < kBatch; ++i) {
            vectors[i] = {buffers.data() + i * kMessageBufferSize, kMessageBufferSize};
            std::memset(&messages[i], 0, sizeof messages[i]);
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_name = &sources[i];
            messages[i].msg_hdr.msg_namelen = sizeof sources[i];
        }
        const int got = ::recvmmsg(socket_.get(), messages, kBatch, MSG_DONTWAIT, nullptr);
        if (got <= 0) {
            pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
            ::poll(fds, 2, 200);
            continue;
        }
        for (int i = 0; i < got; ++i) {
            if (messages[i].msg_len == 0)
                continue;
            handle(buffers.data() + static_cast<std::size_t>(i) * kMessageBufferSize,
                   messages[i].msg_len, nativeEndpoint::fromSockaddr(sources[i]), cipher);
        }
    }
}

void AccessServerSim::handle(std::uint8_t* data, std::size_t length, const nativeEndpoint& from,
                             ChaChaContext& cipher) {
    if (length < kZantivpnHeaderSize)
        return;
    {
        std::lock_guard lock(mutex_);
        if (faults_.silent)
            return;
    }
    const auto type = data[0] & 31u;
    if (type == msgTypeOnline) {
        counters_.online++;
        {
            std::lock_guard lock(mutex_);
            client_ = from;
        }
        std::array<std::uint8_t, kChallengeMessageMinSize> challenge{};
        buildZantivpnHeader(options_.params.ZantivpnId, msgTypeChallenge, 0).serialize(challenge);
        challenge[20] = 0x5a;
        storeBe32(challenge.data() + 21, options_.challengeCounter);
        for (int i = 25; i < 31; ++i) challenge[i] = static_cast<std::uint8_t>(i);
        sendTo(from, challenge);
        counters_.challengesSent++;
        return;
    }
    if (type == msgTypeChallengeAck) {
        std::array<std::uint8_t, kChallengeBodySize> body{};
        body[0] = 0x5a;
        storeBe32(body.data() + 1, options_.challengeCounter);
        for (int i = 5; i < 11; ++i) body[i] = static_cast<std::uint8_t>(i + 20);
        const auto expected =
            buildChallengeAck(options_.params.ZantivpnId, body, options_.params.ZantivpnKey);
        if (length != kChallengeAckSize ||
            std::memcmp(data + kZantivpnHeaderSize, expected.data() + kZantivpnHeaderSize,
                        kChallengeAckSize - kZantivpnHeaderSize) != 0) {
            counters_.badAnswers++;
            return;
        }
        counters_.goodAnswers++;
        Faults faults;
        {
            std::lock_guard lock(mutex_);
            faults = faults_;
        }
        if (faults.noOk)
            return;
        if (faults.okDelay.count() > 0 && stop_.wait_for(faults.okDelay))
            return;
        const auto ok = buildZantivpnHeader(options_.params.ZantivpnId, msgTypeOk, 0).bytes();
        sendTo(from, ok);
        counters_.oksSent++;
        return;
    }
    if (type != msgTypeData || length < kMinDataMessageSize || data[20] != kInnerTypeData)
        return;
    const auto& key = keys_[data[kKeyIndexOffset]];
    if (!key || !cipher.open(*key, nonceForCounter(readDataCounter(std::span(data, length))),
                             data + kMessageHeaderSize, length - kMessageHeaderSize)) {
        counters_.dataFailed++;
        return;
    }
    counters_.dataOpened++;
    std::uint8_t* packet = data + kMessageHeaderSize;
    std::size_t size = length - kMinDataMessageSize;
    if (size >= 20 && (packet[0] >> 4) == 4)
        size = std::min<std::size_t>(size, loadBe16(packet + 2));
    if (size >= 28 && (packet[0] >> 4) == 4 &&
        std::memcmp(packet + 16, kProbeDestination, 4) == 0) {
        packet[20] = 0;  // echo reply; the probe's source stays, as the client expects
        counters_.probesReflected++;
        sendPacket(std::span(packet, size), cipher);
        return;
    }
    if (tun_) {
        if (::write(tun_.get(), packet, size) > 0)
            counters_.toTun++;
        return;
    }
    if (size >= 20 && (packet[0] >> 4) == 4) {
        std::uint8_t address[4];
        std::memcpy(address, packet + 12, 4);
        std::memcpy(packet + 12, packet + 16, 4);
        std::memcpy(packet + 16, address, 4);
    }
    sendPacket(std::span(packet, size), cipher);
}

void AccessServerSim::tunLoop() {
    std::vector<std::uint8_t> packet(kMessageBufferSize);
    ChaChaContext cipher;
    for (;;) {
        pollfd fds[2] = {{tun_.get(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
        ::poll(fds, 2, 200);
        if (stop_.closed())
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const ssize_t n = ::read(tun_.get(), packet.data(), kMaxPacketSize);
        if (n > 0)
            sendPacket(std::span(packet.data(), static_cast<std::size_t>(n)), cipher);
    }
}

}  // namespace mirel::sim
