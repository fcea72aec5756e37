#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "mirel/base/unique_fd.h"

namespace mirel {

class Signal;

// Small blocking helpers over non-blocking TCP sockets on 127.0.0.1. Every wait
// is a poll() that also watches an optional stop signal, because closing a
// socket does not wake a thread blocked on it. Thread-safe as far as the
// socket is: one reader and one writer per socket at a time.

// Listens on 127.0.0.1:`port` (0: any free port). Empty fd and `error` on failure.
UniqueFd listenLoopback(int port, std::string& error);
// The local port of a bound socket, or 0.
int localPortOf(int fd);
// Connects to 127.0.0.1:`port`. Empty fd and `error` on failure, also when
// `stop` closes first: a listener that takes no connection (its queue full)
// holds a connect for minutes.
UniqueFd connectLoopback(int port, std::string& error, const Signal* stop = nullptr);

enum class ioStatus { Ok, PeerClosed, Error, Stopped, TimedOut };

struct readResult {
    ioStatus status = ioStatus::Ok;
    std::size_t bytes = 0;  // > 0 when status is Ok
    std::string error;      // set when status is Error or PeerClosed
};

// Waits until some bytes arrive (at most `size`), the peer closes, `stop`
// closes or `deadline` passes.
readResult readSome(int fd, char* buffer, std::size_t size, const Signal* stop,
                    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// Writes all of `data`, waiting for room as needed; Stopped if `stop` closes
// first, TimedOut once `deadline` passes (now: only what the socket takes at
// once). `written`, when given, counts the bytes that went out.
ioStatus writeAll(int fd, std::string_view data, const Signal* stop, std::string& error,
                  std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
                  std::size_t* written = nullptr);

// Waits for an incoming connection on a listening socket. Ok with `accepted`
// set, Error with `error` set, Stopped, or TimedOut once `deadline` passes.
ioStatus acceptOne(int listen_fd, const Signal* stop, UniqueFd& accepted, std::string& error,
                   std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

}  // namespace mirel
