#include "tools/access_server_sim/access_server_sim.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "mirel/base/spawn.h"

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
    for (std::size_t slot = 0; slot < wire::kKeySlots; ++slot)
        keys_[slot] = wire::keyFromString(options_.params.TunnelKeys[slot]);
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
    wire::Sealer sealer;
    return sendPacket(packet, sealer);
}

bool AccessServerSim::sendPacket(std::span<const std::uint8_t> packet, wire::Sealer& sealer) {
    std::optional<nativeEndpoint> to;
    Faults faults;
    {
        std::lock_guard lock(mutex_);
        to = client_;
        faults = faults_;
    }
    if (!to || faults.silent || packet.size() > wire::kMaxPacketSize)
        return false;
    const std::uint8_t slot = faults.emptySlot ? 255 : options_.params.TunnelKeyIndex;
    const auto& key = keys_[options_.params.TunnelKeyIndex];
    if (!key)
        return false;
    std::array<std::uint8_t, wire::kDatagramSize> buffer;
    const std::span message(buffer.data(), wire::kMinDataSize + packet.size());
    const std::uint64_t counter = counter_.fetch_add(1);
    wire::writeDataHeader(message.data(), tunnelId(), slot, counter);
    std::uint8_t* payload = message.data() + wire::kDataHeaderSize;
    std::memcpy(payload, packet.data(), packet.size());
    if (!sealer.seal(*key, counter, payload, packet.size()))
        return false;
    if (faults.badTag)
        message.back() ^= 0x01;
    if (faults.shortAndUnknown) {
        const std::uint8_t tiny[10] = {wire::kData};
        std::uint8_t unknown[wire::kHeaderSize] = {9};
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
    std::vector<std::uint8_t> buffers(kBatch * wire::kDatagramSize);
    mmsghdr messages[kBatch];
    iovec vectors[kBatch];
    sockaddr_storage sources[kBatch];
    wire::Sealer sealer;
    while (!stop_.closed()) {
        for (std::size_t i = 0; i < kBatch; ++i) {
            vectors[i] = {buffers.data() + i * wire::kDatagramSize, wire::kDatagramSize};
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
            handle(buffers.data() + static_cast<std::size_t>(i) * wire::kDatagramSize,
                   messages[i].msg_len, nativeEndpoint::fromSockaddr(sources[i]), sealer);
        }
    }
}

wire::ChallengeBody AccessServerSim::challengeBody() const {
    wire::ChallengeBody body{};
    body[0] = 0x5a;
    for (int i = 0; i < 4; ++i)
        body[1 + i] = static_cast<std::uint8_t>(options_.challengeCounter >> (24 - 8 * i));
    for (std::size_t i = 5; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i + 20);
    return body;
}

void AccessServerSim::handle(std::uint8_t* data, std::size_t length, const nativeEndpoint& from,
                             wire::Sealer& sealer) {
    if (length < wire::kHeaderSize)
        return;
    {
        std::lock_guard lock(mutex_);
        if (faults_.silent)
            return;
    }
    const std::span datagram(data, length);
    switch (wire::typeOf(data)) {
        case wire::kOnline:
            if (length != wire::kHeaderSize ||
                !wire::headerIs(datagram, wire::kOnline, tunnelId())) {
                counters_.malformed++;
                return;
            }
            counters_.online++;
            {
                std::lock_guard lock(mutex_);
                client_ = from;
            }
            sendTo(from, wire::challenge(tunnelId(), challengeBody()));
            counters_.challengesSent++;
            return;
        case wire::kAnswer:
            answerChallenge(datagram, from);
            return;
        case wire::kData:
            openData(data, length, sealer);
            return;
        default:
            counters_.malformed++;
            return;
    }
}

void AccessServerSim::answerChallenge(std::span<const std::uint8_t> datagram,
                                      const nativeEndpoint& from) {
    if (!wire::isAnswer(datagram, tunnelId(), challengeBody(), options_.params.ZantivpnKey)) {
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
    std::uint8_t ok[wire::kHeaderSize];
    wire::writeHeader(ok, wire::kOk, tunnelId());
    sendTo(from, ok);
    counters_.oksSent++;
}

void AccessServerSim::openData(std::uint8_t* data, std::size_t length, wire::Sealer& sealer) {
    // The client writes the tunnel id twice (bytes 1-3 and 25-27) and zero FEC bytes.
    std::uint8_t expected[wire::kDataHeaderSize];
    if (length >= wire::kDataHeaderSize)
        wire::writeDataHeader(expected, tunnelId(), wire::slotOf(data), wire::counterOf(data));
    if (length < wire::kMinDataSize || std::memcmp(data, expected, 21) != 0 ||
        std::memcmp(data + 24, expected + 24, wire::kDataHeaderSize - 24) != 0) {
        counters_.malformed++;
        return;
    }
    const auto& key = keys_[wire::slotOf(data)];
    std::uint8_t* packet = data + wire::kDataHeaderSize;
    if (!key || !sealer.open(*key, wire::counterOf(data), packet, length - wire::kDataHeaderSize)) {
        counters_.dataFailed++;
        return;
    }
    counters_.dataOpened++;
    const std::size_t size = wire::ipv4Length(packet, length - wire::kMinDataSize);
    if (size >= 28 && (packet[0] >> 4) == 4 &&
        std::memcmp(packet + 16, kProbeDestination, 4) == 0) {
        packet[20] = 0;  // echo reply; the probe's source stays, as the client expects
        counters_.probesReflected++;
        sendPacket(std::span(packet, size), sealer);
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
    sendPacket(std::span(packet, size), sealer);
}

void AccessServerSim::tunLoop() {
    std::vector<std::uint8_t> packet(wire::kDatagramSize);
    wire::Sealer sealer;
    for (;;) {
        pollfd fds[2] = {{tun_.get(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
        ::poll(fds, 2, 200);
        if (stop_.closed())
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const ssize_t n = ::read(tun_.get(), packet.data(), wire::kMaxPacketSize);
        if (n > 0)
            sendPacket(std::span(packet.data(), static_cast<std::size_t>(n)), sealer);
    }
}

}  // namespace mirel::sim
