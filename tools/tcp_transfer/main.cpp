// tcp_transfer: one bulk TCP transfer, SHA-256 on both ends.
//   tcp_transfer receive ADDRESS PORT [SECONDS]      accepts one connection, reads it to the end
//   tcp_transfer send ADDRESS PORT BYTES [SECONDS]   sends that many pseudo-random bytes
// Each prints "<bytes> <sha256>" and exits 0, or an error on standard error and exits 1.
#include <cstdio>
#include <string>

#include "tools/cli/number_args.h"
#include "tools/cli/usage.h"
#include "tools/tcp_transfer/tcp_transfer.h"

int main(int argc, char** argv) {
    using namespace std::chrono;
    static constexpr const char* kUsage =
        "usage: tcp_transfer receive ADDRESS PORT [SECONDS] | send ADDRESS PORT BYTES "
        "[SECONDS]\n"
        "One bulk TCP transfer; each end prints \"<bytes> <sha256>\".\n";
    if (mirel::sim::cli::asksForHelp(argc, argv))
        return mirel::sim::cli::usage(kUsage, true);
    // The mode is the first argument. Both modes need ADDRESS and PORT (argc of at least 4), and
    // send also needs BYTES (argc of at least 5).
    const std::string mode = argc > 1 ? argv[1] : "";
    if ((mode != "receive" && mode != "send") || argc < 4 || (mode == "send" && argc < 5))
        return mirel::sim::cli::usage(kUsage, false);
    namespace cli = mirel::sim::cli;
    const auto port = cli::portOption("tcp_transfer", "PORT", argv[3], false);
    // SECONDS sits at argv[4] for receive and argv[5] for send. It must be 1 to 86400, and without
    // it the limit is 60 seconds.
    const int secondsArg = mode == "send" ? 5 : 4;
    const auto limit = argc > secondsArg
                           ? cli::wholeOption("tcp_transfer", "SECONDS", argv[secondsArg], 1, 86400)
                           : std::optional<std::int64_t>(60);
    // Send accepts 0 to 2^40 bytes; receive takes a fixed 0 so the check below treats both modes
    // alike.
    const auto bytes = mode == "send" ? cli::wholeOption("tcp_transfer", "BYTES", argv[4], 0,
                                                         std::int64_t{1} << 40)
                                      : std::optional<std::int64_t>(0);
    // A bad value or an argument after SECONDS exits with 2, apart from the exit code 1 of a
    // failed transfer.
    if (!port || !limit || !bytes || argc > secondsArg + 1)
        return 2;
    const auto timeout = seconds(*limit);
    mirel::sim::transferSummary summary;
    if (mode == "receive") {
        auto listener = mirel::sim::listenTcp(argv[2], *port);
        if (!listener) {
            std::fprintf(stderr, "tcp_transfer: cannot listen on %s:%u\n", argv[2], *port);
            return 1;
        }
        // "listening" is printed and flushed only once the socket is bound, so a script can wait
        // for it before starting the sender.
        std::printf("listening\n");
        std::fflush(stdout);
        // One limit covers both waiting for the connection and reading the whole transfer.
        summary = mirel::sim::receiveOne(listener.get(), duration_cast<milliseconds>(timeout));
    } else {
        summary = mirel::sim::sendRandom(argv[2], *port, static_cast<std::uint64_t>(*bytes),
                                         duration_cast<milliseconds>(timeout));
    }
    // On failure only the error is printed, though a digest of the bytes so far was computed.
    if (!summary.error.empty()) {
        std::fprintf(stderr, "tcp_transfer: %s\n", summary.error.c_str());
        return 1;
    }
    std::printf("%llu %s\n", static_cast<unsigned long long>(summary.bytes),
                summary.sha256.c_str());
    return 0;
}
