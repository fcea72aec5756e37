/*
 * Runs a loopback TLS server that mimics the controller. start() creates the TLS context and
 * listening socket and launches acceptLoop, which gives each accepted socket a Connection and a
 * serve thread. serve completes the handshake, cuts the byte stream into frames with 12-byte
 * headers and passes each to handleMessage, which records it, answers heartbeats and runs the
 * responder. Counters and the message list share mutex_ and changed_, so every waitFor method
 * wakes on each change; push, pushRaw and closeAbruptly act on the newest live connection.
 */
#include "tools/controller_sim/controller_sim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "tools/controller_sim/sim_tls.h"

namespace mirel::sim {
namespace {

// Time limits handed to SimTlsStream for the handshake and for each writeAll call.
constexpr std::chrono::milliseconds kHandshakeTimeout{5000};
constexpr std::chrono::milliseconds kWriteTimeout{5000};
// Timeout for each read, after which serve loops back to recheck its close request and the reading
// switch.
constexpr std::chrono::milliseconds kReadWake{100};
// The simulator's own guard against a runaway length field.
constexpr std::uint32_t kMaxBody = 64u * 1024 * 1024;

// Reads four bytes as a big-endian unsigned value: bytes 00 00 01 02 give 258. The unsigned char
// cast keeps bytes above 0x7f from sign-extending.
std::uint32_t big32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t(u[0]) << 24 | std::uint32_t(u[1]) << 16 | std::uint32_t(u[2]) << 8 | u[3];
}

}  // namespace

// Header: body length (4 bytes), command, flags, two reserved bytes, sequence (4 bytes),
// big-endian. Command 2, sequence 7, body "ok" give 00 00 00 02 02 00 00 00 00 00 00 07 then "ok".
std::string simFrame(std::uint8_t command, std::uint32_t sequence, std::string_view body) {
    const auto length = static_cast<std::uint32_t>(body.size());
    std::string out;
    out.reserve(12 + body.size());
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(length >> shift);
    out += static_cast<char>(command);
    out += '\0';  // flags
    out += '\0';  // reserved
    out += '\0';
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(sequence >> shift);
    out += body;
    return out;
}

// Per-connection state shared by its serve thread and by callers of push and closeAbruptly; held
// by shared_ptr so newest() can hand it out while serve still runs.
struct ControllerSim::Connection {
    int id = 0;
    UniqueFd fd;                        // until the handshake hands it to `tls`
    std::unique_ptr<SimTlsStream> tls;  // guarded by write_mutex for replacement
    std::mutex write_mutex;
    Signal close_request;
    std::atomic<bool> reset_on_close{false};
    // True only after a successful handshake while serve is looping; newest() picks only live
    // connections.
    std::atomic<bool> live{false};
};

ControllerSim::ControllerSim(Options options) : options_(std::move(options)) {}

ControllerSim::~ControllerSim() {
    stop();
}

std::string ControllerSim::start() {
    // A write to a peer that has gone would otherwise raise SIGPIPE and end the process; ignored,
    // such writes fail with an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    std::string error;
    ctx_ = simServerContext(options_.certPem, options_.keyPem, error);
    if (!ctx_)
        return error;

    listen_fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listen_fd_)
        return std::string("socket: ") + std::strerror(errno);
    const int on = 1;
    ::setsockopt(listen_fd_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (options_.receiveBufferBytes > 0)
        ::setsockopt(listen_fd_.get(), SOL_SOCKET, SO_RCVBUF, &options_.receiveBufferBytes,
                     sizeof options_.receiveBufferBytes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(options_.port);
    if (inet_pton(AF_INET, options_.listenAddress.c_str(), &addr.sin_addr) != 1)
        return "bad listen address " + options_.listenAddress;
    if (::bind(listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_.get(), 16) != 0)
        return std::string("bind/listen: ") + std::strerror(errno);
    // With port 0 the system picks the port; reading it back is how port() reports it.
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    accept_thread_ = std::thread([this] { acceptLoop(); });
    return {};
}

// The accept thread is joined before the listening socket closes, and connection threads are
// joined outside mutex_ because serve takes mutex_ to update its counters.
void ControllerSim::stop() {
    stopping_.close();
    if (accept_thread_.joinable())
        accept_thread_.join();
    listen_fd_.reset();  // from now on connecting is refused
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        for (auto& c : connections_) c->close_request.close();
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    {
        std::lock_guard lock(mutex_);
        // Dropping connections after the joins releases the sockets that handshake-less or failed
        // connections kept open.
        connections_.clear();
    }
    ctx_.reset();
}

void ControllerSim::acceptLoop() {
    for (;;) {
        // Waits on the listening socket and the stop signal's descriptor; the 200 ms timeout also
        // makes the loop recheck stopping_ periodically.
        pollfd fds[2] = {{listen_fd_.get(), POLLIN, 0}, {stopping_.fd(), POLLIN, 0}};
        const int n = ::poll(fds, 2, 200);
        if (stopping_.closed())
            return;
        // Timeouts, poll errors and wakeups without a pending connection just loop; a failed
        // accept4 below does the same.
        if (n <= 0 || !(fds[0].revents & POLLIN))
            continue;
        UniqueFd fd(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd)
            continue;
        auto conn = std::make_shared<Connection>();
        conn->fd = std::move(fd);
        std::lock_guard lock(mutex_);
        conn->id = ++accepted_;
        connections_.push_back(conn);
        threads_.emplace_back([this, conn] { serve(conn); });
        changed_.notify_all();
    }
}

void ControllerSim::serve(const std::shared_ptr<Connection>& conn) {
    // Handshake-less mode keeps the TCP socket open and silent until a close request, simulating a
    // server that never answers TLS.
    if (!options_.handshake) {
        conn->close_request.wait();
        return;
    }
    auto tls = std::make_unique<SimTlsStream>(ctx_, std::move(conn->fd));
    const bool shook = tls->accept(kHandshakeTimeout).empty();
    {
        // After a failed handshake the socket stays open (never live) until stop().
        std::lock_guard lock(conn->write_mutex);
        conn->tls = std::move(tls);
    }
    if (!shook) {
        std::lock_guard lock(mutex_);
        ++failed_handshakes_;
        changed_.notify_all();
        return;
    }
    conn->live = true;
    {
        std::lock_guard lock(mutex_);
        ++established_;
        changed_.notify_all();
    }

    std::string buffer;
    std::vector<char> chunk(16384);
    bool peerGone = false;
    while (!conn->close_request.closed()) {
        // With reading off, incoming bytes stay unread in the socket so the client's writes back
        // up; the 20 ms wait keeps a close request noticed.
        if (!reading_) {
            conn->close_request.wait_for(std::chrono::milliseconds(20));
            continue;
        }
        const auto got =
            conn->tls->read(chunk.data(), chunk.size(), kReadWake, conn->close_request.fd());
        if (got.status == SimTlsStream::ReadStatus::Ended) {
            peerGone = true;
            break;
        }
        if (got.status != SimTlsStream::ReadStatus::Data)
            continue;
        buffer.append(chunk.data(), got.bytes);
        // Extracts every complete frame now buffered: 20 bytes holding a frame of length 5 plus 3
        // bytes of the next give one message and leave 3 bytes for later.
        while (buffer.size() >= 12) {
            const std::uint32_t length = big32(buffer.data());
            if (length > kMaxBody) {
                peerGone = true;  // a client that sends this is broken; drop it
                break;
            }
            if (buffer.size() < 12 + std::size_t(length))
                break;
            SimMessage m;
            m.connection = conn->id;
            m.bodyLength = length;
            m.command = static_cast<std::uint8_t>(buffer[4]);
            m.flags = static_cast<std::uint8_t>(buffer[5]);
            m.reserved = static_cast<std::uint16_t>(static_cast<unsigned char>(buffer[6]) << 8 |
                                                    static_cast<unsigned char>(buffer[7]));
            m.sequence = big32(buffer.data() + 8);
            m.raw = buffer.substr(0, 12 + length);
            m.body = buffer.substr(12, length);
            buffer.erase(0, 12 + length);
            handleMessage(*conn, std::move(m));
        }
        if (peerGone)
            break;
    }
    // Cleared first so newest() no longer picks this connection while it is torn down.
    conn->live = false;
    if (conn->reset_on_close) {
        const linger hard{1, 0};  // close with RST instead of FIN
        ::setsockopt(conn->tls->fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    {
        std::lock_guard lock(conn->write_mutex);
        conn->tls.reset();  // no close alert: the peer sees the stream just end
    }
    // Only an end of stream or an oversized length counts as closed by the peer, not a close
    // request from stop() or closeAbruptly.
    if (peerGone) {
        std::lock_guard lock(mutex_);
        ++closed_by_peer_;
        changed_.notify_all();
    }
}

void ControllerSim::handleMessage(Connection& conn, SimMessage message) {
    Responder responder;
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
        // The responder is copied under the lock and called outside it, so it may call back into
        // the simulator without deadlocking.
        responder = responder_;
        changed_.notify_all();
    }
    if (silent_)
        return;
    // A heartbeat (command 1) gets command 2 with the same sequence and an empty body, written
    // before any responder frames.
    if (message.command == 1 && answer_heartbeats_)
        writeFrames(conn, simFrame(2, message.sequence, {}));
    if (responder)
        for (const auto& frame : responder(message)) writeFrames(conn, frame);
}

bool ControllerSim::writeFrames(Connection& conn, std::string_view bytes) {
    // Holding write_mutex across the whole write keeps frames from serve and from push callers
    // from interleaving while serve resets tls.
    std::lock_guard lock(conn.write_mutex);
    if (!conn.tls)
        return false;
    // One writeAll call per byte; the first failed call makes the whole write report false.
    if (write_mode_ == WriteMode::OneByteAtATime) {
        for (char c : bytes)
            if (!conn.tls->writeAll(std::string_view(&c, 1), kWriteTimeout))
                return false;
        return true;
    }
    return conn.tls->writeAll(bytes, kWriteTimeout);
}

std::shared_ptr<ControllerSim::Connection> ControllerSim::newest() const {
    std::lock_guard lock(mutex_);
    // Searches from the most recently accepted, so among several live connections the last
    // accepted wins.
    for (auto it = connections_.rbegin(); it != connections_.rend(); ++it)
        if ((*it)->live)
            return *it;
    return nullptr;
}

bool ControllerSim::pushRaw(std::string_view bytes) {
    auto conn = newest();
    return conn && writeFrames(*conn, bytes);
}

bool ControllerSim::push(std::uint8_t command, std::uint32_t sequence, std::string_view body) {
    return pushRaw(simFrame(command, sequence, body));
}

bool ControllerSim::closeAbruptly(bool reset) {
    auto conn = newest();
    if (!conn)
        return false;
    conn->reset_on_close = reset;
    conn->close_request.close();
    return true;
}

std::vector<SimMessage> ControllerSim::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

bool ControllerSim::waitForMessages(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
}

std::optional<SimMessage> ControllerSim::waitForMessage(
    const std::function<bool(const SimMessage&)>& match, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    std::optional<SimMessage> found;
    // Rescans every recorded message each time changed_ fires, so an earlier match is found at
    // once; nullopt means none arrived in time.
    changed_.wait_for(lock, timeout, [&] {
        for (const auto& m : messages_)
            if (match(m)) {
                found = m;
                return true;
            }
        return false;
    });
    return found;
}

void ControllerSim::clearMessages() {
    std::lock_guard lock(mutex_);
    messages_.clear();
}

int ControllerSim::acceptedConnections() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

int ControllerSim::establishedConnections() const {
    std::lock_guard lock(mutex_);
    return established_;
}

int ControllerSim::failedHandshakes() const {
    std::lock_guard lock(mutex_);
    return failed_handshakes_;
}

bool ControllerSim::waitForEstablished(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return established_ >= count; });
}

int ControllerSim::closedByPeer() const {
    std::lock_guard lock(mutex_);
    return closed_by_peer_;
}

bool ControllerSim::waitForClosedByPeer(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return closed_by_peer_ >= count; });
}

void ControllerSim::setResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

void ControllerSim::setAnswerHeartbeats(bool on) {
    answer_heartbeats_ = on;
}
void ControllerSim::setSilent(bool on) {
    silent_ = on;
}
void ControllerSim::setWriteMode(WriteMode mode) {
    write_mode_ = mode;
}
void ControllerSim::setReading(bool on) {
    reading_ = on;
}

}  // namespace mirel::sim
