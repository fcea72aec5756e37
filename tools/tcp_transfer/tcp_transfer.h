#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "mirel/base/unique_fd.h"

namespace mirel::sim {

// What one end of a transfer saw: the byte count, the SHA-256 of the bytes in
// hex, and an error text (empty on success).
struct transferSummary {
    std::uint64_t bytes = 0;
    std::string sha256;
    std::string error;
};

// A listening TCP socket on `address`:`port` (port 0: the kernel picks one),
// made in the calling thread's network namespace. Empty on failure.
UniqueFd listenTcp(const std::string& address, std::uint16_t port, std::uint16_t* bound = nullptr);
// Accepts one connection on `listener` and reads it to the end.
transferSummary receiveOne(int listener, std::chrono::milliseconds timeout);
// Connects to `address`:`port` and sends `bytes` pseudo-random bytes, then
// closes its sending side and waits for the peer to close.
transferSummary sendRandom(const std::string& address, std::uint16_t port, std::uint64_t bytes,
                           std::chrono::milliseconds timeout);

}  // namespace mirel::sim
