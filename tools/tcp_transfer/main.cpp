// tcp_transfer: one bulk TCP transfer, SHA-256 on both ends.
//   tcp_transfer receive ADDRESS PORT [SECONDS]      accepts one connection, reads it to the end
//   tcp_transfer send ADDRESS PORT BYTES [SECONDS]   sends that many pseudo-random bytes
// Each prints "<bytes> <sha256>" and exits 0, or an error on standard error and exits 1.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/tcp_transfer/tcp_transfer.h"

int main(int argc, char** argv) {
    using namespace std::chrono;
    const std::string mode = argc > 1 ? argv[1] : "";
    if ((mode != "receive" && mode != "send") || argc < 4 || (mode == "send" && argc < 5)) {
        std::fprintf(stderr,
                     "usage: tcp_transfer receive ADDRESS PORT [SECONDS] | send ADDRESS PORT BYTES "
                     "[SECONDS]\n");
        return 2;
    }
    const int port = std::atoi(argv[3]);
    if (port <= 0 || port > 65535)
        return 2;
    const int secondsArg = mode == "send" ? 5 : 4;
    const auto timeout = seconds(argc > secondsArg ? std::atoi(argv[secondsArg]) : 60);
    mirel::sim::transferSummary summary;
    if (mode == "receive") {
        auto listener = mirel::sim::listenTcp(argv[2], static_cast<std::uint16_t>(port));
        if (!listener) {
            std::fprintf(stderr, "tcp_transfer: cannot listen on %s:%d\n", argv[2], port);
            return 1;
        }
        std::printf("listening\n");
        std::fflush(stdout);
        summary = mirel::sim::receiveOne(listener.get(), duration_cast<milliseconds>(timeout));
    } else {
        summary = mirel::sim::sendRandom(argv[2], static_cast<std::uint16_t>(port),
                                         std::strtoull(argv[4], nullptr, 10),
                                         duration_cast<milliseconds>(timeout));
    }
    if (!summary.error.empty()) {
        std::fprintf(stderr, "tcp_transfer: %s\n", summary.error.c_str());
        return 1;
    }
    std::printf("%llu %s\n", static_cast<unsigned long long>(summary.bytes),
                summary.sha256.c_str());
    return 0;
}
