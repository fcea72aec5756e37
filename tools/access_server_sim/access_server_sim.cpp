#include "tools/access_server_sim/access_server_sim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "mirel/base/spawn.h"
#include "mirel/netio/datagram_messages.h"
#include "mirel/netio/prefetch.h"
#include "tools/access_server_sim/open_crew.h"
#include "tools/access_server_sim/ordered_pipe.h"

namespace mirel::sim {
namespace {

constexpr std::uint8_t kProbeDestination[4] = {169, 254, 201, 201};

// Joined messages per read: more datagrams for each opening on the crew, whose
// hand-out and join cost the same whatever the batch (16 measured a little
// faster than 8 for one upload stream).
constexpr std::size_t kJoinedMessages = 16;
constexpr std::size_t kJoinedBytes = 65535;
// Bytes that, with nothing on its way to the client, the holder of the wire
// seals and sends itself: a ping's reply, or a burst of acknowledgements,
// then waits for no other task.
constexpr std::size_t kDirectBytes = 8 * wire::kDatagramSize;
constexpr std::size_t kMaxSegments = 64;  // datagrams the kernel joins into one at most
// Tun reads per hold of the wire lock: a receive task reads a few (what its
// writes made) and goes back to its socket; the tun task gives the lock to a
// waiter between rounds.
constexpr std::size_t kReceiverTunReads = 8;
constexpr std::size_t kTunTaskReads = 16;

UniqueFd udpSocket(const std::string& address, std::uint16_t port, std::uint16_t* bound,
                   bool shared = false) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (shared) {
        const int on = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        ::setsockopt(fd.get(), SOL_UDP, UDP_GRO, &on, sizeof on);
    }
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

// What one receive task keeps: its sealer for opening, and its joined TCP
// segments for the tun.
struct AccessServerSim::Receiver {
    wire::Sealer sealer;
    std::unique_ptr<TcpCoalescer> joined;
    bool wroteTun = false;  // since its last look at the tun
};

// Datagrams with their headers and counters written, to be sealed and sent
// together.
struct AccessServerSim::SendBatch {
    static constexpr std::size_t kCapacity = 64;

    std::vector<std::uint8_t> storage = std::vector<std::uint8_t>(kCapacity * wire::kDatagramSize);
    std::size_t lengths[kCapacity] = {};  // of each datagram; sealed or not
    std::size_t count = 0;

    std::uint8_t* datagram(std::size_t i) { return storage.data() + i * wire::kDatagramSize; }
    bool full() const { return count == kCapacity; }
    void clear() { count = 0; }
};

// What the holder of the wire lock seals with and reads the tun into.
struct AccessServerSim::Wire {
    wire::Sealer sealer;
    std::vector<std::uint8_t> read = std::vector<std::uint8_t>(VnetHeader::kSize + kJoinedBytes);
    std::vector<std::uint8_t> segment =
        std::vector<std::uint8_t>(wire::kDatagramSize);  // one packet on the plain path
};

AccessServerSim::AccessServerSim(Options options)
    : options_(std::move(options)), faults_(options_.faults), wire_(std::make_unique<Wire>()) {
    for (std::size_t slot = 0; slot < wire::kKeySlots; ++slot)
        keys_[slot] = wire::keyFromString(options_.params.TunnelKeys[slot]);
    if (options_.params.RouteEntries)
        clientRoutes_.emplace(*options_.params.RouteEntries);
    socket_ = udpSocket(options_.listenAddress, options_.port, &port_, true);
    foreign_ = udpSocket(options_.listenAddress, 0, nullptr);
    if (!socket_)
        throw std::runtime_error("access server simulator: cannot bind UDP socket");
    unsigned tasks = options_.receiveTasks;
    if (tasks == 0)
        tasks = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
    for (unsigned i = 1; i < tasks; ++i)
        if (UniqueFd extra = udpSocket(options_.listenAddress, port_, nullptr, true))
            extraSockets_.push_back(std::move(extra));
    tun_.reset(options_.tunFd);
    if (tun_) {
        // Whoever reads the tun reads until it is empty; the tun task then waits in poll.
        ::fcntl(tun_.get(), F_SETFL, ::fcntl(tun_.get(), F_GETFL) | O_NONBLOCK);
        enableTunOffloads();
    }
    // Helpers that open one read's data messages beside its receive task.
    crew_ = std::make_unique<OpenCrew>(std::min(3u, std::thread::hardware_concurrency() / 2));
    if (tun_) {
        // Sealing takes most of a send task's time: two tasks on eight processors.
        pipe_ = std::make_unique<OrderedPipe<SendBatch>>(
            "simSend", std::clamp(std::thread::hardware_concurrency() / 4, 1u, 3u),
            [this](SendBatch& batch, wire::Sealer& sealer) { sealBatch(batch, sealer); },
            [this](SendBatch& batch) { sendSealed(batch); });
    }
    udp_.push_back(spawn("simUdp", [this, fd = socket_.get()] { udpLoop(fd); }));
    for (const auto& extra : extraSockets_)
        udp_.push_back(spawn("simUdp", [this, fd = extra.get()] { udpLoop(fd); }));
    if (tun_ && options_.tunTask)
        tunTask_ = spawn("simTun", [this] { tunLoop(); });
}

AccessServerSim::~AccessServerSim() {
    stop();
}

void AccessServerSim::stop() {
    stop_.close();
    for (auto& task : udp_)
        if (task.joinable())
            task.join();
    if (tunTask_.joinable())
        tunTask_.join();
    pipe_.reset();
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
    std::lock_guard wire(wireLock_);
    return sealAndSend(packet);
}

bool AccessServerSim::sealAndSend(std::span<const std::uint8_t> packet) {
    // After everything that already has its counter.
    if (pipe_) {
        submitBatch();
        pipe_->drain();
    }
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
    const std::uint64_t counter = counter_++;
    wire::writeDataHeader(message.data(), tunnelId(), slot, counter);
    std::uint8_t* payload = message.data() + wire::kDataHeaderSize;
    std::memcpy(payload, packet.data(), packet.size());
    if (!wire_->sealer.seal(*key, counter, payload, packet.size()))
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

void AccessServerSim::enableTunOffloads() {
    ifreq request{};
    if (::ioctl(tun_.get(), TUNGETIFF, &request) != 0 || !(request.ifr_flags & IFF_VNET_HDR))
        return;
    tunVnet_ = true;
    // As much as the kernel accepts; without TCP segmentation nothing is joined.
    const unsigned flags = chooseTunOffloads(
        [this](unsigned step) { return ::ioctl(tun_.get(), TUNSETOFFLOAD, step) == 0; });
    tunJoin_ = (flags & kTunOffloadTcp4) != 0;
}

// One read of a receive task and its datagrams, opened on the crew or by the task.
struct AccessServerSim::Read {
    std::vector<std::uint8_t> buffers;  // kJoinedMessages messages, allocated at first use
    std::vector<Datagram> datagrams;
    bool onCrew = false;  // started on the crew and not yet finished
    std::function<void(std::size_t)> job;
};

void AccessServerSim::udpLoop(int fd) {
    // Reads in batches, each message possibly many datagrams the kernel joined,
    // and polls only when the socket is empty. Two reads take turns: while the
    // crew opens one, this task handles the one before it, in order.
    ReceiveMessages<kJoinedMessages> received;
    mmsghdr* messages = received.messages;
    Receiver receiver;
    if (tunJoin_)
        receiver.joined = std::make_unique<TcpCoalescer>();
    Read reads[2];
    Read* pending = nullptr;  // read and being opened (or opened), not yet handled
    // Held while this task has reads on the crew's way (one or two).
    std::unique_lock<std::mutex> crew(crewMutex_, std::defer_lock);
    std::size_t onCrew = 0;
    auto opened = [&](Read& read) {
        if (read.onCrew) {
            crew_->finish();  // the oldest of this task's: reads are handled in order
            read.onCrew = false;
            if (--onCrew == 0)
                crew.unlock();
        }
    };
    auto handleAll = [&](Read& read) {
        opened(read);
        auto& datagrams = read.datagrams;
        for (std::size_t i = 0; i < datagrams.size(); ++i) {
            if (i + 1 < datagrams.size())  // opened on another processor
                prefetchLines<false>(datagrams[i + 1].data, datagrams[i + 1].length);
            handle(datagrams[i], receiver);
        }
        flushAndDrain(receiver);
    };
    std::size_t turn = 0;
    while (!stop_.closed()) {
        Read& read = reads[turn];
        if (read.buffers.empty()) {
            read.buffers.resize(kJoinedMessages * kJoinedBytes);
            read.datagrams.reserve(kJoinedMessages * kMaxSegments);  // a read never holds more
        }
        for (std::size_t i = 0; i < kJoinedMessages; ++i)
            received.prepare(i, read.buffers.data() + i * kJoinedBytes, kJoinedBytes, true);
        const int got = ::recvmmsg(fd, messages, kJoinedMessages, MSG_DONTWAIT, nullptr);
        if (got <= 0) {
            if (pending) {  // every read handled has flushed the tun and read it
                handleAll(*pending);
                pending = nullptr;
            }
            pollfd fds[2] = {{fd, POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
            ::poll(fds, 2, 200);
            continue;
        }
        read.datagrams.clear();
        for (int i = 0; i < got; ++i) {
            const std::size_t length = messages[i].msg_len;
            std::size_t segment = joinedSegmentSize(messages[i].msg_hdr);
            if (segment == 0)
                segment = length;
            const nativeEndpoint from = nativeEndpoint::fromSockaddr(received.sources[i]);
            std::uint8_t* message =
                read.buffers.data() + static_cast<std::size_t>(i) * kJoinedBytes;
            for (std::size_t at = 0; at < length; at += segment)
                read.datagrams.push_back({message + at, std::min(segment, length - at), from});
        }
        // The crew takes this read behind the one before, which is handled next.
        if (read.datagrams.size() >= OpenCrew::kSmallBatch && crew_ &&
            (crew.owns_lock() || crew.try_lock())) {
            read.job = [&read, this](std::size_t i) {
                thread_local wire::Sealer sealer;  // each task of the crew has its own
                if (i + 1 < read.datagrams.size())
                    prefetchLines<true>(read.datagrams[i + 1].data, read.datagrams[i + 1].length);
                openOne(read.datagrams[i], sealer);
            };
            crew_->start(read.datagrams.size(), read.job);
            read.onCrew = true;
            ++onCrew;
        } else {
            // A small read never touches the crew, so it neither waits for
            // helpers to wake nor keeps the crew from a large read of another task.
            for (auto& datagram : read.datagrams) openOne(datagram, receiver.sealer);
        }
        if (pending)
            handleAll(*pending);
        pending = &read;
        turn ^= 1;
    }
    if (pending)
        opened(*pending);  // nothing of the crew may outlive the buffers
}

void AccessServerSim::openOne(Datagram& datagram, wire::Sealer& sealer) {
    if (datagram.length >= wire::kHeaderSize && wire::typeOf(datagram.data) == wire::kData)
        datagram.opened = openData(datagram.data, datagram.length, sealer);
}

void AccessServerSim::toTun(std::span<const std::uint8_t> packet, Receiver& receiver) {
    receiver.wroteTun = true;
    if (receiver.joined) {
        if (receiver.joined->add(packet) == CoalesceOutcome::Appended)
            return;
        if (!receiver.joined->empty()) {
            flushTun(receiver);
            if (receiver.joined->add(packet) == CoalesceOutcome::Appended)
                return;
        }
    }
    writeTun(VnetHeader{}, packet);
}

void AccessServerSim::flushTun(Receiver& receiver) {
    if (!receiver.joined || receiver.joined->empty())
        return;
    VnetHeader header;
    const auto packet = receiver.joined->finish(header);
    writeTun(header, packet);
}

void AccessServerSim::flushAndDrain(Receiver& receiver) {
    flushTun(receiver);
    if (!receiver.wroteTun)
        return;
    receiver.wroteTun = false;
    // Busy: the holder reads until the tun is empty or hands over to the tun
    // task, whose poll sees whatever is left.
    std::unique_lock wire(wireLock_, std::try_to_lock);
    if (!wire)
        return;
    counters_.tunReadsByReceivers++;
    drainTun(kReceiverTunReads);
}

void AccessServerSim::writeTun(const VnetHeader& header, std::span<const std::uint8_t> packet) {
    std::uint8_t bytes[VnetHeader::kSize];
    header.serialize(bytes);
    iovec parts[2] = {{bytes, sizeof bytes},
                      {const_cast<std::uint8_t*>(packet.data()), packet.size()}};
    const int first = tunVnet_ ? 0 : 1;
    if (::writev(tun_.get(), parts + first, 2 - first) > 0)
        counters_.toTun++;
}

wire::ChallengeBody AccessServerSim::challengeBody() const {
    wire::ChallengeBody body{};
    body[0] = 0x5a;
    for (int i = 0; i < 4; ++i)
        body[1 + i] = static_cast<std::uint8_t>(options_.challengeCounter >> (24 - 8 * i));
    for (std::size_t i = 5; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i + 20);
    return body;
}

void AccessServerSim::handle(Datagram& message, Receiver& receiver) {
    std::uint8_t* const data = message.data;
    const std::size_t length = message.length;
    const nativeEndpoint& from = message.from;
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
            deliverOpened(message, receiver);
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

AccessServerSim::Opened AccessServerSim::openData(std::uint8_t* data, std::size_t length,
                                                  wire::Sealer& sealer) {
    // The client writes the tunnel id twice (bytes 1-3 and 25-27) and zero FEC bytes.
    std::uint8_t expected[wire::kDataHeaderSize];
    if (length >= wire::kDataHeaderSize)
        wire::writeDataHeader(expected, tunnelId(), wire::slotOf(data), wire::counterOf(data));
    if (length < wire::kMinDataSize || std::memcmp(data, expected, 21) != 0 ||
        std::memcmp(data + 24, expected + 24, wire::kDataHeaderSize - 24) != 0)
        return Opened::Malformed;
    const auto& key = keys_[wire::slotOf(data)];
    std::uint8_t* packet = data + wire::kDataHeaderSize;
    if (!key || !sealer.open(*key, wire::counterOf(data), packet, length - wire::kDataHeaderSize))
        return Opened::Failed;
    return Opened::Yes;
}

void AccessServerSim::deliverOpened(const Datagram& datagram, Receiver& receiver) {
    switch (datagram.opened) {
        case Opened::Malformed:
            counters_.malformed++;
            return;
        case Opened::Failed:
        case Opened::NotYet:
            counters_.dataFailed++;
            return;
        case Opened::Yes:
            break;
    }
    std::uint8_t* packet = datagram.data + wire::kDataHeaderSize;
    const std::size_t length = datagram.length;
    counters_.dataOpened++;
    const std::size_t size = wire::ipv4Length(packet, length - wire::kMinDataSize);
    if (size >= 28 && (packet[0] >> 4) == 4 &&
        std::memcmp(packet + 16, kProbeDestination, 4) == 0) {
        packet[20] = 0;  // echo reply; the probe's source stays, as the client expects
        counters_.probesReflected++;
        sendPacket(std::span(packet, size));
        return;
    }
    if (clientRoutes_ && !clientRoutes_->carries(std::span(packet, size))) {
        counters_.offRoute++;
        return;
    }
    if (tun_) {
        toTun(std::span(packet, size), receiver);
        return;
    }
    if (size >= 20 && (packet[0] >> 4) == 4) {
        std::uint8_t address[4];
        std::memcpy(address, packet + 12, 4);
        std::memcpy(packet + 12, packet + 16, 4);
        std::memcpy(packet + 16, address, 4);
    }
    sendPacket(std::span(packet, size));
}

void AccessServerSim::queueSegment(const SplitPlan& plan, std::span<const std::uint8_t> read,
                                   std::size_t index) {
    const std::uint8_t slot = options_.params.TunnelKeyIndex;
    if (!keys_[slot])
        return;
    SendBatch& batch = pipe_->filling();
    std::uint8_t* datagram = batch.datagram(batch.count);
    if (batch.count + 1 < SendBatch::kCapacity)  // last sealed and sent elsewhere
        prefetchLines<true>(batch.datagram(batch.count + 1), wire::kDatagramSize);
    // Cut straight into the datagram, leaving room for the tag.
    const std::size_t size = writeSegment(
        plan, read, index, std::span(datagram + wire::kDataHeaderSize, wire::kMaxPacketSize));
    if (size == 0)
        return;
    // The counter in read order now; sealing may then happen in any order.
    wire::writeDataHeader(datagram, tunnelId(), slot, counter_++);
    batch.lengths[batch.count++] = wire::kMinDataSize + size;
    if (batch.full())
        submitBatch();
}

void AccessServerSim::submitBatch() {
    SendBatch& batch = pipe_->filling();
    if (batch.count == 0)
        return;
    if (pipe_->idle() && std::accumulate(batch.lengths, batch.lengths + batch.count,
                                         std::size_t{0}) <= kDirectBytes) {
        sendBatch(batch, wire_->sealer);  // leaves it empty
        return;
    }
    pipe_->handOver();
    counters_.batchesHandedOver++;
}

void AccessServerSim::sealBatch(SendBatch& batch, wire::Sealer& sealer) {
    const wire::Key& key = *keys_[options_.params.TunnelKeyIndex];  // queueSegment checked it
    for (std::size_t i = 0; i < batch.count; ++i) {
        std::uint8_t* datagram = batch.datagram(i);
        if (i + 1 < batch.count)  // cut on another processor
            prefetchLines<true>(batch.datagram(i + 1), batch.lengths[i + 1]);
        if (!sealer.seal(key, wire::counterOf(datagram), datagram + wire::kDataHeaderSize,
                         batch.lengths[i] - wire::kMinDataSize))
            batch.lengths[i] = 0;
    }
    // A datagram that failed to seal is lost, as one the network refuses would be.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < batch.count; ++i) {
        if (batch.lengths[i] == 0)
            continue;
        if (kept != i)
            std::memcpy(batch.datagram(kept), batch.datagram(i), batch.lengths[i]);
        batch.lengths[kept++] = batch.lengths[i];
    }
    batch.count = kept;
}

void AccessServerSim::sendBatch(SendBatch& batch, wire::Sealer& sealer) {
    sealBatch(batch, sealer);
    sendSealed(batch);
}

void AccessServerSim::sendSealed(SendBatch& batch) {
    const std::size_t count = batch.count;
    batch.count = 0;
    std::optional<nativeEndpoint> to = client();
    if (!to || count == 0)
        return;
    sockaddr_storage address;
    const socklen_t addressLength = to->toSockaddr(address);
    // Runs of equal sizes (the last may be shorter) go as one segmented message.
    SendMessages<SendBatch::kCapacity> outgoing;
    mmsghdr* messages = outgoing.messages;
    std::size_t used = 0;
    for (std::size_t i = 0; i < count;) {
        // The kernel takes at most 64 segments and a 64 KiB payload per message.
        std::size_t run = 1;
        std::size_t bytes = batch.lengths[i];
        while (i + run < count && batch.lengths[i + run - 1] == batch.lengths[i] &&
               batch.lengths[i + run] <= batch.lengths[i] && run < 64 &&
               bytes + batch.lengths[i + run] <= 65000) {
            bytes += batch.lengths[i + run];
            ++run;
        }
        for (std::size_t k = 0; k < run; ++k)
            outgoing.vectors[i + k] = {batch.storage.data() + (i + k) * wire::kDatagramSize,
                                       batch.lengths[i + k]};
        outgoing.prepare(used, i, run, address, addressLength,
                         static_cast<std::uint16_t>(batch.lengths[i]));
        ++used;
        i += run;
    }
    std::size_t sent = 0;
    while (sent < used) {
        const int n =
            ::sendmmsg(socket_.get(), messages + sent, static_cast<unsigned>(used - sent), 0);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd out{socket_.get(), POLLOUT, 0};
            ::poll(&out, 1, 100);
            continue;
        }
        // Refused (a segmented message where the system cannot segment, or a
        // full network): its datagrams go one by one, and a failure loses one.
        const msghdr& failed = messages[sent].msg_hdr;
        for (std::size_t k = 0; k < failed.msg_iovlen; ++k)
            ::sendto(socket_.get(), failed.msg_iov[k].iov_base, failed.msg_iov[k].iov_len, 0,
                     reinterpret_cast<const sockaddr*>(&address), addressLength);
        ++sent;
    }
    counters_.dataSent += count;
}

void AccessServerSim::tunLoop() {
    // Between rounds a waiting task gets the wire. Nothing is stranded: a round
    // that ends with an empty tun read is followed by a poll that wakes for any
    // packet queued after it, whoever held the wire meanwhile. So the poll
    // needs no time-out (and none hides a packet left behind from the tests),
    // unless the stop signal has no descriptor to wake it.
    while (!stop_.closed()) {
        bool more = false;
        {
            std::lock_guard wire(wireLock_);
            more = drainTun(kTunTaskReads);
        }
        if (more)
            continue;
        pollfd fds[2] = {{tun_.get(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
        ::poll(fds, 2, stop_.fd() < 0 ? 200 : -1);
    }
}

bool AccessServerSim::drainTun(std::size_t reads) {
    // Faults shape each datagram: then packets go one by one.
    bool plain = false;
    {
        std::lock_guard lock(mutex_);
        plain = faults_.silent || faults_.badTag || faults_.emptySlot || faults_.duplicates ||
                faults_.shortAndUnknown || faults_.foreignSource;
    }
    Wire& wire = *wire_;
    bool more = true;
    for (std::size_t round = 0; round < reads && more; ++round) {
        const ssize_t n = ::read(tun_.get(), wire.read.data(),
                                 tunVnet_ ? wire.read.size() : wire::kMaxPacketSize);
        if (n <= 0) {
            more = false;
            break;
        }
        std::span<const std::uint8_t> read(wire.read.data(), static_cast<std::size_t>(n));
        VnetHeader header;
        if (tunVnet_) {
            if (read.size() <= VnetHeader::kSize)
                continue;
            header = VnetHeader::parse(read.first<VnetHeader::kSize>());
            read = read.subspan(VnetHeader::kSize);
        }
        const SplitPlan plan = planSplit(header, read);
        for (std::size_t i = 0; i < plan.count; ++i) {
            if (!plain) {
                queueSegment(plan, read, i);
                continue;
            }
            const std::size_t size = writeSegment(plan, read, i, wire.segment);
            if (size != 0)
                sealAndSend(std::span(wire.segment.data(), size));
        }
    }
    // What is cut goes now; a later holder's batches queue behind it.
    submitBatch();
    return more;
}

}  // namespace mirel::sim
