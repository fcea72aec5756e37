// dns_responder: a DNS server for a few names, and its client.
//   dns_responder serve --name NAME=ADDRESS [--name ...] SERVER_ADDRESS...
//       answers on UDP port 53 of each address until SIGINT or SIGTERM, one
//       line per answer ("dns: SERVER answered NAME A ADDRESS to CLIENT")
//   dns_responder ask SERVER NAME [SECONDS]
//       prints "NAME is ADDRESS, answered by SERVER" and exits 0, or exits 1
#include <signal.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "tools/cli/number_args.h"
#include "tools/cli/usage.h"
#include "tools/dns_responder/dns_responder.h"

namespace {

constexpr const char* kUsage =
    "usage: dns_responder serve --name NAME=ADDRESS [--name ...] SERVER_ADDRESS...\n"
    "       dns_responder ask SERVER NAME [SECONDS]\n"
    "serve: answers A questions for the names on UDP port 53 of each server address\n"
    "       until SIGINT or SIGTERM, one line per answer.\n"
    "ask:   asks SERVER for the A record of NAME (5 seconds by default).\n";

int serve(int argc, char** argv) {
    mirel::sim::DnsResponder::Options options;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--name" && i + 1 < argc) {
            const std::string entry = argv[++i];
            const auto equals = entry.find('=');
            if (equals == std::string::npos || equals == 0)
                return mirel::sim::cli::usage(kUsage, false);
            options.names[entry.substr(0, equals)] = entry.substr(equals + 1);
        } else if (arg.rfind("-", 0) == 0) {
            return mirel::sim::cli::usage(kUsage, false);
        } else {
            options.addresses.push_back(arg);
        }
    }
    if (options.addresses.empty() || options.names.empty())
        return mirel::sim::cli::usage(kUsage, false);
    options.log = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    // The signals are taken by sigwait below, on this thread only.
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGINT);
    sigaddset(&stopping, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
    try {
        mirel::sim::DnsResponder responder(options);
        std::printf("dns_responder: answering on port 53 of");
        for (const auto& address : options.addresses) std::printf(" %s", address.c_str());
        std::printf("\n");
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stopping, &signal);
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

int ask(int argc, char** argv) {
    if (argc < 4 || argc > 5)
        return mirel::sim::cli::usage(kUsage, false);
    const auto seconds =
        argc == 5 ? mirel::sim::cli::wholeOption("dns_responder", "SECONDS", argv[4], 1, 3600)
                  : std::optional<std::int64_t>(5);
    if (!seconds)
        return 2;
    const auto answer = mirel::sim::askDns(argv[2], argv[3], std::chrono::seconds(*seconds));
    if (!answer.address) {
        std::fprintf(stderr, "dns_responder: %s gave no address for %s: %s\n", argv[2], argv[3],
                     answer.error.c_str());
        return 1;
    }
    std::printf("%s is %s, answered by %s\n", argv[3], answer.address->c_str(), argv[2]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (mirel::sim::cli::asksForHelp(argc, argv))
        return mirel::sim::cli::usage(kUsage, true);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve")
        return serve(argc, argv);
    if (mode == "ask")
        return ask(argc, argv);
    return mirel::sim::cli::usage(kUsage, false);
}
