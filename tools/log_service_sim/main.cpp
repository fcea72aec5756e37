// log_service_sim: runs the log-service simulator on 127.0.0.1 until SIGINT or SIGTERM.
//   log_service_sim [--port N] [--project P] [--store S] [--key-id ID]
//                   [--key-secret SECRET] [--token TOKEN]
#include <getopt.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "tools/cli/number_args.h"
#include "tools/cli/usage.h"
#include "tools/log_service_sim/log_service_sim.h"

namespace {

// Prints through the shared helper; asked marks an explicit help request.
int usage(bool asked = false) {
    return mirel::sim::cli::usage(
        "usage: log_service_sim [--port N] [--project P] [--store S] [--key-id ID] "
        "[--key-secret SECRET] [--token TOKEN]\n"
        "The log-service simulator: checks signatures and bodies, prints what arrives.\n",
        asked);
}

}  // namespace

int main(int argc, char** argv) {
    // Help is looked for before getopt parses anything.
    if (mirel::sim::cli::asksForHelp(argc, argv))
        return usage(true);
    mirel::sim::LogServiceConfig config;
    std::uint16_t port = 0;
    const option longOptions[] = {{"port", required_argument, nullptr, 'p'},
                                  {"project", required_argument, nullptr, 'j'},
                                  {"store", required_argument, nullptr, 's'},
                                  {"key-id", required_argument, nullptr, 'i'},
                                  {"key-secret", required_argument, nullptr, 'k'},
                                  {"token", required_argument, nullptr, 't'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {nullptr, 0, nullptr, 0}};
    // The empty short-option string leaves only the long options. Any code not handled below,
    // including the 'h' of --help and getopt's '?' for an unknown option, goes to usage.
    for (int c; (c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1;) {
        switch (c) {
            case 'p':
                // A port the helper rejects ends the program with status 2.
                if (const auto n = mirel::sim::cli::portOption("log_service_sim", "--port", optarg))
                    port = *n;
                else
                    return 2;
                break;
            case 'j':
                config.project = optarg;
                break;
            case 's':
                config.logStore = optarg;
                break;
            case 'i':
                config.accessKeyId = optarg;
                break;
            case 'k':
                config.accessKeySecret = optarg;
                break;
            case 't':
                config.securityToken = optarg;
                break;
            default:
                return usage();
        }
    }
    // Positional arguments are not accepted.
    if (optind != argc) {
        std::fprintf(stderr, "log_service_sim: unexpected argument \"%s\"\n", argv[optind]);
        return usage();
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Blocked before the simulator starts its threads, which inherit this mask. SIGINT and SIGTERM
    // then stay pending for the sigwait below instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    mirel::sim::LogServiceSim sim(config);
    std::string error;
    if (!sim.start(port, &error)) {
        std::fprintf(stderr, "log_service_sim: cannot listen: %s\n", error.c_str());
        return 1;
    }
    std::printf("log service simulator listening on %s\n", sim.endpoint().c_str());
    // Flushed so a process reading stdout through a pipe sees the line at once.
    std::fflush(stdout);
    int sig = 0;
    // Returns when either signal arrives; stop then joins the server's threads before the program
    // exits.
    sigwait(&set, &sig);
    sim.stop();
    return 0;
}
