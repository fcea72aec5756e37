#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "mirel/base/unique_fd.h"

namespace mirel::sim {

// The simulator's own TLS, straight on OpenSSL. It shares nothing with the
// client's TLS code, so a fault there cannot hide behind the same fault here.

struct SimSslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SimSslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SimSslCtx = std::unique_ptr<SSL_CTX, SimSslCtxFree>;
using SimSsl = std::unique_ptr<SSL, SimSslFree>;

// A server context holding the certificate chain and key (both PEM); null and
// `error` set when either is unusable. No tickets, no session cache: every
// connection does a full handshake.
SimSslCtx simServerContext(const std::string& certPem, const std::string& keyPem,
                           std::string& error);

// This thread's queued OpenSSL errors as text; clears the queue.
std::string simSslErrors();

// The server end of one TLS session on an accepted non-blocking socket.
//
// One reader and several writers may use it at once: every OpenSSL call on the
// session is made under a mutex that is never held while waiting in poll().
// Writers serialise among themselves. The destructor sends no close alert: the
// peer sees the stream just end.
class SimTlsStream {
  public:
    SimTlsStream(const SimSslCtx& ctx, UniqueFd fd);
    SimTlsStream(const SimTlsStream&) = delete;
    SimTlsStream& operator=(const SimTlsStream&) = delete;

    // Completes the server handshake before `timeout`. Error text or empty.
    std::string accept(std::chrono::milliseconds timeout);

    enum class ReadStatus {
        Data,   // `bytes` bytes were read
        Idle,   // nothing within the wait, or `wakeFd` became readable
        Ended,  // the peer is gone: end of stream, reset or a TLS error
    };
    struct ReadResult {
        ReadStatus status = ReadStatus::Idle;
        std::size_t bytes = 0;
    };
    // Reads at most `capacity` bytes, waiting at most `wait` for the first one;
    // a readable `wakeFd` ends the wait early.
    ReadResult read(char* buffer, std::size_t capacity, std::chrono::milliseconds wait, int wakeFd);

    // Writes all of `bytes`; each wait for the socket is bounded by `timeout`.
    bool writeAll(std::string_view bytes, std::chrono::milliseconds timeout);

    int fd() const { return fd_.get(); }

  private:
    // Calls `op` on the session under the lock; its result and SSL_get_error's.
    template <typename Op>
    std::pair<int, int> call(Op op);

    std::mutex ssl_mutex_;
    SimSsl ssl_;
    UniqueFd fd_;  // after ssl_, so the session is freed before the socket closes
};

}  // namespace mirel::sim
