/*
 * Gives the simulator server-side TLS on plain OpenSSL. simServerContext loads a PEM certificate
 * and key into a server context, and each SimTlsStream wraps one accepted non-blocking socket in
 * an accept-state session made from that context. accept, read and writeAll all follow one loop:
 * make the OpenSSL call under the session mutex through call(), turn a want-read or want-write
 * into poll events, wait in poll with the mutex released, then retry. The loop ends on success, on
 * a final error or at the deadline. accept has to succeed before read or writeAll carry any
 * application data.
 */
#include "tools/controller_sim/sim_tls.h"

#include <poll.h>

#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <utility>

namespace mirel::sim {
namespace {

using Clock = std::chrono::steady_clock;

// Deleters for the BIOs, certificate and key read while a context is built, so these are freed on
// every return path, failures included.
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// Returns null when OpenSSL cannot make the memory BIO; simServerContext checks for that before it
// parses.
std::unique_ptr<BIO, BioFree> memoryBio(const std::string& pem) {
    return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

// Waits for `events` on `fd` (and readability of `wakeFd`, -1 for none) until
// `deadline`. True when `fd` is ready; false on time-out, wake-up or error.
bool waitFor(int fd, short events, int wakeFd, Clock::time_point deadline) {
    // Remaining time rounded down to whole milliseconds for poll's int time-out. A deadline
    // already passed, or less than 1 ms away, counts as a time-out without polling.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
        return false;
    // With wakeFd -1 only the first entry is handed to poll, so the second entry is ignored.
    pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    const int n = ::poll(fds, wakeFd >= 0 ? 2 : 1, static_cast<int>(left.count()));
    // A readable wake descriptor wins even when `fd` is ready too, so a wake-up always ends the
    // wait. poll's error (-1) and time-out (0) both give false.
    if (n <= 0 || (wakeFd >= 0 && (fds[1].revents & POLLIN)))
        return false;
    // Any revents, POLLERR or POLLHUP included, counts as ready; the retried OpenSSL call then
    // reports the real state.
    return fds[0].revents != 0;
}

// The poll events an OpenSSL "want" asks for; 0 when the error is final.
short wantedEvents(int sslError) {
    if (sslError == SSL_ERROR_WANT_READ)
        return POLLIN;
    if (sslError == SSL_ERROR_WANT_WRITE)
        return POLLOUT;
    return 0;
}

}  // namespace

// Each entry is formatted into 256 bytes and cut off there; entries are joined with "; " in queue
// order.
std::string simSslErrors() {
    std::string text;
    while (const unsigned long code = ERR_get_error()) {
        char line[256];
        ERR_error_string_n(code, line, sizeof line);
        if (!text.empty())
            text += "; ";
        text += line;
    }
    return text;
}

SimSslCtx simServerContext(const std::string& certPem, const std::string& keyPem,
                           std::string& error) {
    SimSslCtx ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx) {
        error = simSslErrors();
        return nullptr;
    }
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_TICKET);
    SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
    // Partial writes let SSL_write return after sending part of the buffer; writeAll handles this
    // by dropping the written prefix and looping.
    SSL_CTX_set_mode(ctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE);
    const auto certBio = memoryBio(certPem);
    const auto keyBio = memoryBio(keyPem);
    const std::unique_ptr<X509, X509Free> cert(
        certBio ? PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr) : nullptr);
    const std::unique_ptr<EVP_PKEY, PkeyFree> key(
        keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr);
    // Both must parse before either is installed. SSL_CTX_check_private_key then rejects a key
    // that does not match the certificate.
    const bool ok = cert && key && SSL_CTX_use_certificate(ctx.get(), cert.get()) == 1 &&
                    SSL_CTX_use_PrivateKey(ctx.get(), key.get()) == 1 &&
                    SSL_CTX_check_private_key(ctx.get()) == 1;
    if (!ok) {
        error = "bad server certificate or key: " + simSslErrors();
        return nullptr;
    }
    return ctx;
}

SimTlsStream::SimTlsStream(const SimSslCtx& ctx, UniqueFd fd)
    : ssl_(SSL_new(ctx.get())), fd_(std::move(fd)) {
    // When SSL_new or SSL_set_fd fails the session is dropped, and accept then reports "no TLS
    // session" with the queued errors.
    if (ssl_ && SSL_set_fd(ssl_.get(), fd_.get()) == 1)
        SSL_set_accept_state(ssl_.get());
    else
        ssl_.reset();
}

template <typename Op>
std::pair<int, int> SimTlsStream::call(Op op) {
    std::lock_guard lock(ssl_mutex_);
    // OpenSSL's error queue is per thread. Clearing it first makes SSL_get_error and simSslErrors
    // reflect only this call.
    ERR_clear_error();
    const int result = op(ssl_.get());
    // SSL_get_error is read while the lock is still held, before another thread's call on the same
    // session can change its state.
    return {result, result > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_.get(), result)};
}

std::string SimTlsStream::accept(std::chrono::milliseconds timeout) {
    if (!ssl_)
        return "no TLS session: " + simSslErrors();
    // One deadline covers the whole handshake rather than each wait, so every round trip has to
    // fit inside `timeout`.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto [result, error] = call([](SSL* ssl) { return SSL_accept(ssl); });
        if (result == 1)
            return {};
        const short events = wantedEvents(error);
        if (events == 0) {
            const std::string why = simSslErrors();
            return "handshake failed" + (why.empty() ? std::string() : ": " + why);
        }
        if (!waitFor(fd_.get(), events, -1, deadline))
            return "handshake timed out";
    }
}

SimTlsStream::ReadResult SimTlsStream::read(char* buffer, std::size_t capacity,
                                            std::chrono::milliseconds wait, int wakeFd) {
    const auto deadline = Clock::now() + wait;
    // SSL_read takes an int length, so the size is capped at 1 << 30 bytes before the cast.
    const int chunk = static_cast<int>(std::min<std::size_t>(capacity, 1 << 30));
    for (;;) {
        const auto [result, error] = call([&](SSL* ssl) { return SSL_read(ssl, buffer, chunk); });
        if (result > 0)
            return {ReadStatus::Data, static_cast<std::size_t>(result)};
        const short events = wantedEvents(error);
        // End of stream, reset and TLS errors all come back as Ended, with no record of which one
        // it was.
        if (events == 0)
            return {ReadStatus::Ended, 0};
        if (!waitFor(fd_.get(), events, wakeFd, deadline))
            return {ReadStatus::Idle, 0};
    }
}

bool SimTlsStream::writeAll(std::string_view bytes, std::chrono::milliseconds timeout) {
    while (!bytes.empty()) {
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30));
        const auto [result, error] =
            call([&](SSL* ssl) { return SSL_write(ssl, bytes.data(), chunk); });
        if (result > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(result));
            continue;
        }
        const short events = wantedEvents(error);
        // Each wait gets a fresh `timeout`. A peer that keeps taking a few bytes at a time can
        // therefore hold the writer longer than `timeout` in total.
        if (events == 0 || !waitFor(fd_.get(), events, -1, Clock::now() + timeout))
            return false;
    }
    return true;
}

}  // namespace mirel::sim
