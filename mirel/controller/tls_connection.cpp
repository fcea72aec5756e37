/*
 * Opens TLS client sessions to the controller and does non-blocking reads and writes on them.
 * tlsConnect dials with dialTcp, builds a context that trusts only the configured PEM, and runs
 * driveHandshake, all under one deadline; the socket and session then go into a TlsConnection.
 * Each step is an OpenSSL call that may report WANT_READ or WANT_WRITE, followed by waitReady, so
 * waiting happens in poll() and never inside OpenSSL. read and writeAll hold ssl_mutex_ only
 * around the OpenSSL call itself.
 */
#include "mirel/controller/tls_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

namespace mirel {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so a deadline 0.3 ms away gives 1 ms rather than 0, which would make poll return at
// once. A deadline already passed gives 0, so poll reports a time-out without waiting.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Waits until `fd` is ready for `events` or `wakeFd` is readable.
// 1: fd ready, 0: time-out, 2: woken, -1: poll failed (errno set).
int waitReady(int fd, short events, int wakeFd, Clock::time_point deadline) {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        const nfds_t count = wakeFd >= 0 ? 2 : 1;
        const int n = ::poll(fds, count, remainingMs(deadline));
        if (n < 0) {
            // After EINTR the loop recomputes the time left from the same deadline, so
            // interruptions do not extend the wait.
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            return 0;
        // The wake descriptor is checked first, so when both are ready the caller sees 2.
        if (count == 2 && (fds[1].revents & POLLIN))
            return 2;
        // Errors and hang-ups are reported by the next SSL call.
        return 1;
    }
}

std::string errnoText(const char* what, int err) {
    return std::string(what) + ": " + std::strerror(err);
}

void ignoreSigpipe() {
    // A write on a socket the peer has reset must fail with EPIPE, not end the process.
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

bool isIpLiteral(const std::string& name) {
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, name.c_str(), buf) == 1 ||
           inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

// A trust store holding only the certificates of `pem` (none when unparsable).
X509_STORE* storeFromPem(const std::string& pem) {
    X509_STORE* store = X509_STORE_new();
    if (!store)
        return nullptr;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio)
        return store;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        // X509_STORE_add_cert takes its own reference, so the parsed copy is freed here either
        // way. The loop stops at the first block that does not parse.
        X509_STORE_add_cert(store, cert);
        X509_free(cert);
    }
    BIO_free(bio);
    ERR_clear_error();  // the end of the PEM text leaves a "no start line" error
    return store;
}

// Connects a non-blocking TCP socket to one of the addresses of `host`:`port`.
std::string dialTcp(const std::string& host, const std::string& port,
                    std::chrono::seconds keepAlive, Clock::time_point deadline, UniqueFd& out) {
    const std::string address = host + ":" + port;
    // The resolver reads a C string: a NUL would have it dial another name.
    if (host.find('\0') != std::string::npos || port.find('\0') != std::string::npos)
        return "dial tcp " + address + ": the address holds a NUL";
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0)
        return "dial tcp " + address + ": " + gai_strerror(rc);
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(list, &::freeaddrinfo);

    std::string error = "dial tcp " + address + ": no address";
    // Addresses are tried in resolver order, and each failure replaces error, so only the last one
    // is reported.
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                             ai->ai_protocol));
        if (!fd) {
            error = "dial tcp " + address + ": " + errnoText("socket", errno);
            continue;
        }
        if (auto e = prepareTcpSocket(fd.get(), keepAlive); !e.empty()) {
            error = "dial tcp " + address + ": " + e;
            continue;
        }
        // A non-blocking connect normally answers EINPROGRESS; a 0 return means it finished at
        // once, and the wait is skipped.
        if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                error = "dial tcp " + address + ": " + errnoText("connect", errno);
                continue;
            }
            const int ready = waitReady(fd.get(), POLLOUT, -1, deadline);
            // The deadline is shared by all addresses, so a time-out ends the dial instead of
            // trying the next one.
            if (ready == 0)
                return "dial tcp " + address + ": i/o timeout";
            int soerr = 0;
            socklen_t len = sizeof soerr;
            // SO_ERROR holds the outcome of the pending connect, e.g. ECONNREFUSED, once the
            // socket turns writable.
            if (ready < 0 || ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) {
                error = "dial tcp " + address + ": " + errnoText("connect", errno);
                continue;
            }
            if (soerr != 0) {
                error = "dial tcp " + address + ": " + errnoText("connect", soerr);
                continue;
            }
        }
        out = std::move(fd);
        return {};
    }
    return error;
}

}  // namespace

std::string takeSslErrors() {
    std::string text;
    // Drains the whole queue, joining the messages with "; ". An empty queue gives an empty
    // string.
    while (const unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty())
            text += "; ";
        text += buf;
    }
    return text;
}

std::string prepareTcpSocket(int fd, std::chrono::seconds keepAlivePeriod) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return errnoText("fcntl", errno);
    const int on = 1;
    // The same period serves as the idle time before the first probe and as the gap between
    // probes: 15 s sends a probe after 15 s of silence and then every 15 s. The probe count stays
    // at the system default.
    const int period = static_cast<int>(keepAlivePeriod.count());
    if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &period, sizeof period) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &period, sizeof period) != 0)
        return errnoText("setsockopt keep-alive", errno);
    return {};
}

std::string driveHandshake(SSL* ssl, int fd, Clock::time_point deadline) {
    for (;;) {
        // Clearing first lets SSL_get_error and takeSslErrors see only this call's errors.
        ERR_clear_error();
        const int rc = SSL_do_handshake(ssl);
        if (rc == 1)
            return {};
        const int err = SSL_get_error(ssl, rc);
        short events = 0;
        if (err == SSL_ERROR_WANT_READ)
            events = POLLIN;
        else if (err == SSL_ERROR_WANT_WRITE)
            events = POLLOUT;
        if (events == 0) {
            // A certificate rejection is reported first, with its verification text, ahead of the
            // raw error queue.
            const long verify = SSL_get_verify_result(ssl);
            if (verify != X509_V_OK)
                return std::string("tls: certificate verification failed: ") +
                       X509_verify_cert_error_string(verify);
            std::string detail = takeSslErrors();
            // With an empty queue, the text comes from errno when a system call failed with one
            // set, and otherwise reads as a close by the peer.
            if (detail.empty())
                detail = err == SSL_ERROR_SYSCALL && errno != 0 ? std::strerror(errno)
                                                                : "connection closed by peer";
            return "tls: handshake failed: " + detail;
        }
        // The socket wait shares the handshake deadline, so all round trips together stay within
        // it.
        const int ready = waitReady(fd, events, -1, deadline);
        if (ready == 0)
            return "tls: handshake: i/o timeout";
        if (ready < 0)
            return "tls: handshake: " + errnoText("poll", errno);
    }
}

TlsConnection::TlsConnection(UniqueFd fd, SslPtr ssl) : ssl_(std::move(ssl)), fd_(std::move(fd)) {
    // Partial-write mode lets SSL_write_ex return after part of a buffer so writeAll can advance.
    // Moving-buffer mode lets a retried write pass a different buffer address.
    SSL_set_mode(ssl_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

TlsConnection::ReadResult TlsConnection::read(char* buffer, std::size_t capacity,
                                              std::chrono::milliseconds wait, int wakeFd) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
        int err;
        std::size_t got = 0;
        std::string detail;
        {
            std::lock_guard lock(ssl_mutex_);
            ERR_clear_error();
            errno = 0;
            const int rc = SSL_read_ex(ssl_.get(), buffer, capacity, &got);
            if (rc == 1)
                return {ReadStatus::Data, got, {}};
            err = SSL_get_error(ssl_.get(), rc);
            if (err == SSL_ERROR_SSL) {
                const unsigned long e = ERR_peek_error();
                // An end of file without a close alert counts as Closed rather than Failed.
                if (ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
                    ERR_clear_error();
                    return {ReadStatus::Closed, 0, "EOF"};
                }
                detail = takeSslErrors();
            } else if (err == SSL_ERROR_SYSCALL) {
                detail = errno != 0 ? std::strerror(errno) : takeSslErrors();
                // errno was zeroed before the call, so SYSCALL with neither errno nor a queued
                // error is a bare end of file.
                if (detail.empty())
                    return {ReadStatus::Closed, 0, "EOF"};
            }
        }
        // The mutex is released here, so writers can run while this reader waits in poll.
        short events = 0;
        switch (err) {
            case SSL_ERROR_WANT_READ:
                events = POLLIN;
                break;
            // A read can require OpenSSL to send first, and in that case it waits for POLLOUT.
            case SSL_ERROR_WANT_WRITE:
                events = POLLOUT;
                break;
            case SSL_ERROR_ZERO_RETURN:
                return {ReadStatus::Closed, 0, "EOF"};
            default:
                return {ReadStatus::Failed, 0, "read: " + detail};
        }
        const int ready = waitReady(fd_.get(), events, wakeFd, deadline);
        if (ready == 0)
            return {ReadStatus::TimedOut, 0, {}};
        if (ready == 2)
            return {ReadStatus::Woken, 0, {}};
        if (ready < 0)
            return {ReadStatus::Failed, 0, errnoText("poll", errno)};
    }
}

std::string TlsConnection::writeAll(std::string_view bytes, std::chrono::milliseconds deadline) {
    while (!bytes.empty()) {
        const auto until = Clock::now() + deadline;  // a fresh deadline for every write
        for (;;) {
            int err;
            std::size_t written = 0;
            std::string detail;
            {
                std::lock_guard lock(ssl_mutex_);
                ERR_clear_error();
                errno = 0;
                const int rc = SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &written);
                if (rc == 1) {
                    if (written > bytes.size())
                        return "unknown error when writing to conn";
                    // The remainder goes round the outer loop with a new deadline: writing 4096 of
                    // 10000 bytes leaves 5904.
                    bytes.remove_prefix(written);
                    break;
                }
                err = SSL_get_error(ssl_.get(), rc);
                // A SYSCALL error with errno set is described by errno, anything else by the
                // queued OpenSSL errors.
                if (err == SSL_ERROR_SYSCALL && errno != 0)
                    detail = std::strerror(errno);
                else
                    detail = takeSslErrors();
            }
            short events = 0;
            if (err == SSL_ERROR_WANT_WRITE)
                events = POLLOUT;
            else if (err == SSL_ERROR_WANT_READ)
                events = POLLIN;
            else
                return "write: " + (detail.empty() ? std::string("connection closed") : detail);
            const int ready = waitReady(fd_.get(), events, -1, until);
            if (ready == 0)
                return "write: i/o timeout";
            if (ready < 0)
                return "write: " + errnoText("poll", errno);
        }
    }
    return {};
}

tlsConnectResult tlsConnect(const std::string& ip, const std::string& port,
                            const controllerSettings& settings) {
    ignoreSigpipe();
    // One deadline covers both the TCP dial and the handshake.
    const auto deadline = Clock::now() + settings.dialTimeout;
    // The name is needed for certificate matching below, so an empty one fails before any network
    // work.
    if (settings.serverName.empty())
        return {nullptr, "tls: no controller server name configured"};

    SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx)
        return {nullptr, "tls: " + takeSslErrors()};
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    // No session tickets and no session cache, so each connection runs a full handshake.
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_TICKET);
    SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
    // SSL_CTX_set_cert_store replaces the context's store and takes ownership of it, so the PEM
    // certificates are the only anchors.
    if (X509_STORE* store = storeFromPem(settings.caPem))
        SSL_CTX_set_cert_store(ctx.get(), store);

    UniqueFd fd;
    if (auto error = dialTcp(ip, port, settings.keepAlivePeriod, deadline, fd); !error.empty())
        return {nullptr, error};

    // The session holds its own reference to ctx, so ctx going out of scope at return does not
    // free it under the session.
    SslPtr ssl(SSL_new(ctx.get()));
    if (!ssl)
        return {nullptr, "tls: " + takeSslErrors()};
    const std::string& name = settings.serverName;
    bool named;
    // An IP literal is matched against the certificate's IP addresses and sent without SNI, which
    // does not carry addresses. A host name is matched as a DNS name and also sent as SNI.
    if (isIpLiteral(name)) {
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), name.c_str()) == 1;
    } else {
        // Match the name exactly or through a single-label wildcard, never a partial one.
        SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        named = SSL_set1_host(ssl.get(), name.c_str()) == 1 &&
                SSL_set_tlsext_host_name(ssl.get(), name.c_str()) == 1;
    }
    if (!named || SSL_set_fd(ssl.get(), fd.get()) != 1)
        return {nullptr, "tls: cannot set up the session: " + takeSslErrors()};
    SSL_set_connect_state(ssl.get());
    if (auto error = driveHandshake(ssl.get(), fd.get(), deadline); !error.empty())
        return {nullptr, error};
    return {std::make_unique<TlsConnection>(std::move(fd), std::move(ssl)), {}};
}

}  // namespace mirel
