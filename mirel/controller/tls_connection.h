#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "mirel/base/unique_fd.h"
#include "mirel/controller/controller_settings.h"

namespace mirel {

struct SslCtxDeleter {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxDeleter>;
using SslPtr = std::unique_ptr<SSL, SslDeleter>;

// One established TLS session on a non-blocking TCP socket, either side.
//
// Thread-safety: one reader and any number of writers may use it at once.
// OpenSSL forbids concurrent calls on one SSL object, so every SSL call is
// made under a short mutex that is never held while waiting in poll().
// Writers must serialise among themselves (whole messages must not interleave);
// the controller's send lock does that.
//
// The destructor frees the session without a close alert and closes the socket.
class TlsConnection {
  public:
    // Takes ownership of the connected socket and of a session whose handshake
    // has completed on it.
    TlsConnection(UniqueFd fd, SslPtr ssl);
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    enum class ReadStatus {
        Data,      // `bytes` bytes were read
        TimedOut,  // nothing arrived within the wait
        Woken,     // `wakeFd` became readable first
        Closed,    // the peer ended the stream (close alert or plain end of file)
        Failed,    // a hard error: reset, protocol error, ...; `error` says which
    };
    struct ReadResult {
        ReadStatus status = ReadStatus::TimedOut;
        std::size_t bytes = 0;
        std::string error;
    };

    // Reads at most `capacity` bytes, waiting at most `wait` for the first one.
    // A readable `wakeFd` (-1 for none) ends the wait early.
    ReadResult read(char* buffer, std::size_t capacity, std::chrono::milliseconds wait, int wakeFd);

    // Writes all of `bytes`. Each write, a partial one included, must complete
    // within `deadline`. Error text on failure, empty on success.
    std::string writeAll(std::string_view bytes, std::chrono::milliseconds deadline);

    int fd() const { return fd_.get(); }

  private:
    std::mutex ssl_mutex_;  // guards every call on ssl_
    SslPtr ssl_;
    UniqueFd fd_;  // declared after ssl_ so the session is freed first
};

struct tlsConnectResult {
    std::unique_ptr<TlsConnection> conn;  // null on failure
    std::string error;                    // empty on success
};

// Dials `ip`:`port` over TCP and completes a TLS client handshake, both within
// settings.dialTimeout. The peer must present a chain ending in settings.caPem
// (the only trust anchor) that is valid for settings.serverName, whatever
// address was dialled; the name also goes out as SNI. No session resumption,
// no client certificate; TCP keep-alive with settings.keepAlivePeriod.
// There is deliberately no way to skip verification.
tlsConnectResult tlsConnect(const std::string& ip, const std::string& port,
                            const controllerSettings& settings);

// The next OpenSSL error of this thread as text (empty when there is none);
// clears the queue.
std::string takeSslErrors();

// Makes a TCP socket non-blocking and sets keep-alive with `period`. Error text
// or empty.
std::string prepareTcpSocket(int fd, std::chrono::seconds keepAlivePeriod);

// Drives a non-blocking handshake (SSL_connect or SSL_accept, as set on `ssl`)
// until it completes or `deadline` passes. Error text or empty.
std::string driveHandshake(SSL* ssl, int fd, std::chrono::steady_clock::time_point deadline);

}  // namespace mirel
