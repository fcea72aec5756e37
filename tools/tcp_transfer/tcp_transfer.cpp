/*
 * Moves one stream of bytes over TCP and hashes it with SHA-256 on each end so the two digests can
 * be compared. listenTcp() binds and listens, and receiveOne() accepts one connection on that
 * listener and reads until the peer closes. sendRandom() connects without blocking, writes
 * pseudo-random blocks of up to 64 KiB, half-closes and waits for the peer to close. Each wait
 * goes through waitFor() against one deadline per transfer, so the timeout bounds the whole
 * exchange rather than each step.
 */
#include "tools/tcp_transfer/tcp_transfer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <openssl/evp.h>

namespace mirel::sim {
namespace {

using steadyClock = std::chrono::steady_clock;

class sha256 {
  public:
    // The context is freed by the unique_ptr. hex() finalizes it, so each object yields one
    // digest.
    sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
        EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr);
    }
    void add(const void* data, std::size_t size) { EVP_DigestUpdate(ctx_.get(), data, size); }
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(ctx_.get(), digest, &size);
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < size; ++i) {
            // Each byte becomes two lowercase hex digits, high nibble first: 0xa5 gives "a5", and
            // a 32-byte digest gives 64 characters.
            out += kDigits[digest[i] >> 4];
            out += kDigits[digest[i] & 15];
        }
        return out;
    }

  private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

// Waits for `events` on `fd` until `deadline`; false on timeout.
bool waitFor(int fd, short events, steadyClock::time_point deadline) {
    // Recomputes the time left on each turn and polls at most 1000 ms at a time. An empty poll or
    // EINTR loops again; any other poll error, or reaching the deadline, returns false.
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steadyClock::now())
                .count();
        if (left <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

sockaddr_in ipv4(const std::string& address, std::uint16_t port, bool& ok) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    // ok is false unless the text is a dotted IPv4 address; the caller decides what to do then.
    ok = ::inet_pton(AF_INET, address.c_str(), &sin.sin_addr) == 1;
    return sin;
}

}  // namespace

UniqueFd listenTcp(const std::string& address, std::uint16_t port, std::uint16_t* bound) {
    bool ok = false;
    sockaddr_in sin = ipv4(address, port, ok);
    if (!ok)
        return UniqueFd();
    // SO_REUSEADDR lets the bind succeed on a port whose earlier connections are still in
    // TIME_WAIT.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 ||
        ::listen(fd.get(), 4) != 0)
        return UniqueFd();
    // Reading the bound address back reports the real port when 0 was asked for.
    socklen_t length = sizeof sin;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sin), &length);
    if (bound)
        *bound = ntohs(sin.sin_port);
    return fd;
}

transferSummary receiveOne(int listener, std::chrono::milliseconds timeout) {
    transferSummary result;
    const auto deadline = steadyClock::now() + timeout;
    // The connection must arrive before the deadline, and the same deadline then limits the
    // reading.
    if (!waitFor(listener, POLLIN, deadline)) {
        result.error = "no connection in time";
        return result;
    }
    UniqueFd conn(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn) {
        result.error = std::string("accept: ") + std::strerror(errno);
        return result;
    }
    sha256 digest;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        if (!waitFor(conn.get(), POLLIN, deadline)) {
            result.error = "the transfer did not end in time";
            break;
        }
        const ssize_t n = ::recv(conn.get(), buffer.data(), buffer.size(), 0);
        // recv returning 0 means the sender closed its side, which is the normal end of the
        // transfer.
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result.error = std::string("recv: ") + std::strerror(errno);
            break;
        }
        digest.add(buffer.data(), static_cast<std::size_t>(n));
        result.bytes += static_cast<std::uint64_t>(n);
    }
    // The digest is produced even after an error and covers the bytes received so far.
    result.sha256 = digest.hex();
    return result;
}

transferSummary sendRandom(const std::string& address, std::uint16_t port, std::uint64_t bytes,
                           std::chrono::milliseconds timeout) {
    transferSummary result;
    const auto deadline = steadyClock::now() + timeout;
    bool ok = false;
    sockaddr_in sin = ipv4(address, port, ok);
    // The socket is non-blocking so that connect returns at once with EINPROGRESS and the deadline
    // governs it. A bad address is reported after the socket is made.
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!ok || !fd) {
        result.error = "bad address " + address;
        return result;
    }
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 &&
        errno != EINPROGRESS) {
        result.error = std::string("connect: ") + std::strerror(errno);
        return result;
    }
    int soError = 0;
    socklen_t soLength = sizeof soError;
    // Writability ends the connect attempt, and SO_ERROR tells whether it succeeded, e.g.
    // ECONNREFUSED. A missed deadline leaves soError at 0 and reads "timed out".
    if (!waitFor(fd.get(), POLLOUT, deadline) ||
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soError, &soLength) != 0 || soError != 0) {
        result.error = std::string("connect: ") + (soError ? std::strerror(soError) : "timed out");
        return result;
    }
    // Seeded from the device, so the bytes differ on each run; only the receiver's digest can
    // confirm them.
    std::mt19937_64 random(std::random_device{}());
    std::vector<std::uint64_t> block(1 << 13);  // 64 KiB
    sha256 digest;
    while (result.bytes < bytes) {
        for (auto& word : block) word = random();
        // The last block is trimmed: 100000 bytes go out as 65536 and then 34464, and only those
        // bytes are hashed.
        const std::size_t size = static_cast<std::size_t>(
            std::min<std::uint64_t>(block.size() * 8, bytes - result.bytes));
        digest.add(block.data(), size);
        const char* data = reinterpret_cast<const char*>(block.data());
        std::size_t done = 0;
        while (done < size) {
            if (!waitFor(fd.get(), POLLOUT, deadline)) {
                result.error = "the transfer did not end in time";
                result.sha256 = digest.hex();
                return result;
            }
            // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. EAGAIN on
            // a full buffer goes back to waitFor.
            const ssize_t n = ::send(fd.get(), data + done, size - done, MSG_NOSIGNAL);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                result.error = std::string("send: ") + std::strerror(errno);
                result.sha256 = digest.hex();
                return result;
            }
        }
        result.bytes += size;
    }
    // The digest is finished before the half-close; SHUT_WR ends the stream so the receiver's recv
    // returns 0.
    result.sha256 = digest.hex();
    ::shutdown(fd.get(), SHUT_WR);
    // The peer closes once it has read everything.
    char sink[256];
    // Reads until the peer closes. A return of 0, or a hard error, hands back the result as it
    // stands; only the deadline yields "did not close in time".
    while (waitFor(fd.get(), POLLIN, deadline)) {
        const ssize_t n = ::recv(fd.get(), sink, sizeof sink, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return result;
    }
    result.error = "the peer did not close in time";
    return result;
}

}  // namespace mirel::sim
