// access_server_sim: the access server of the UDP tunnel, for manual runs.
// Usage: access_server_sim [--listen ADDR] [--port N] [--tun NAME] [--receive-tasks N]
//                          <parameters.json>
//        access_server_sim <parameters.json> [listen-address] [port] [tun-name]
// The parameters are either the road values of the run (tools/road, the same
// file the controller simulator reads) or a tunnel-info record.
// Run it inside a network namespace (ip netns exec) when a tun name is given.
// It forwards only what the client's routes (those of the parameters) cover and
// prints a line whenever the count of packets it dropped for going elsewhere grows.
#include <fcntl.h>
#include <getopt.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "mirel/base/logger.h"
#include "tools/access_server_sim/access_server_sim.h"
#include "tools/cli/number_args.h"
#include "tools/cli/usage.h"
#include "tools/road/road_values.h"

namespace {

int usage(bool asked = false) {
    return mirel::sim::cli::usage(
        "usage: access_server_sim [--listen ADDR] [--port N] [--tun NAME] "
        "[--receive-tasks N] <parameters.json>\n"
        "       access_server_sim <parameters.json> [listen-address] [port] [tun-name]\n"
        "The access-server simulator: the UDP tunnel with its own tun device, for the\n"
        "parameters (keys, addresses, routes) of a run's values file.\n",
        asked);
}

}  // namespace

int main(int argc, char** argv) {
    if (mirel::sim::cli::asksForHelp(argc, argv))
        return usage(true);
    std::string listen = "127.0.0.1", portText, tunName;
    unsigned receiveTasks = 0;  // 0: the simulator's own choice
    const option longOptions[] = {{"listen", required_argument, nullptr, 'l'},
                                  {"port", required_argument, nullptr, 'p'},
                                  {"tun", required_argument, nullptr, 't'},
                                  {"receive-tasks", required_argument, nullptr, 'r'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {nullptr, 0, nullptr, 0}};
    for (int c; (c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1;) {
        switch (c) {
            case 'l':
                listen = optarg;
                break;
            case 'p':
                portText = optarg;
                break;
            case 't':
                tunName = optarg;
                break;
            case 'r': {
                const auto tasks = mirel::sim::cli::wholeOption("access_server_sim",
                                                                "receive-tasks", optarg, 1, 64);
                if (!tasks)
                    return 2;
                receiveTasks = static_cast<unsigned>(*tasks);
                break;
            }
            default:
                return usage();
        }
    }
    // The older positional form: parameters, then address, port and tun name.
    const int positional = argc - optind;
    if (positional < 1 || positional > 4)
        return usage();
    const std::string parametersPath = argv[optind];
    if (positional > 1)
        listen = argv[optind + 1];
    if (positional > 2)
        portText = argv[optind + 2];
    if (positional > 3)
        tunName = argv[optind + 3];
    std::uint16_t port = 0;
    if (!portText.empty()) {
        const auto parsed =
            mirel::sim::cli::portOption("access_server_sim", "port", portText.c_str());
        if (!parsed)
            return 2;
        port = *parsed;
    }
    mirel::initLogger(mirel::LogInfo);
    std::ifstream file(parametersPath);
    std::stringstream text;
    text << file.rdbuf();
    std::string error, roadError;
    std::optional<mirel::tunnelInfo> params;
    if (const auto road = mirel::sim::roadValues::fromJson(text.str(), &roadError))
        params = road->accessServerParams();
    else
        params = mirel::tunnelInfo::fromJson(text.str(), &error);
    if (!params) {
        std::cerr << "access_server_sim: bad parameters (as road values: " << roadError
                  << "; as tunnel info: " << error << ")\n";
        return 2;
    }
    mirel::sim::AccessServerSim::Options options;
    options.params = *params;
    options.listenAddress = listen;
    options.port = port;
    options.receiveTasks = receiveTasks;
    if (!tunName.empty()) {
        int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        ifreq request{};
        request.ifr_flags =
            IFF_TUN | IFF_NO_PI | IFF_VNET_HDR;  // offloads, where the kernel has them
        std::strncpy(request.ifr_name, tunName.c_str(), IFNAMSIZ - 1);
        if (fd < 0 || ::ioctl(fd, TUNSETIFF, &request) != 0) {
            std::cerr << "access_server_sim: cannot open tun " << tunName << ": "
                      << std::strerror(errno) << "\n";
            if (fd >= 0)
                ::close(fd);
            return 1;
        }
        options.tunFd = fd;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    if (options.params.RouteEntries) {
        std::vector<std::string> ignored;
        const mirel::sim::ClientRoutes routes(*options.params.RouteEntries, &ignored);
        for (const auto& entry : ignored)
            std::cerr << "access_server_sim: not a route, left out: " << entry << "\n";
    }
    mirel::sim::AccessServerSim server(options);
    std::cout << "access_server_sim: listening on " << options.listenAddress << ":" << server.port()
              << std::endl;
    std::uint64_t reported = 0;
    const timespec second{1, 0};
    while (sigtimedwait(&signals, nullptr, &second) < 0) {
        const auto dropped = server.counters().offRoute.load();
        if (dropped != reported)
            std::cout << "access_server_sim: dropped " << dropped
                      << " packets to destinations none of the client's routes covers" << std::endl;
        reported = dropped;
    }
    return 0;
}
