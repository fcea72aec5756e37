// access_server_sim: the access server of the UDP tunnel, for manual runs.
// Usage: access_server_sim <parameters.json> [listen-address] [port] [tun-name]
// The parameters are either the road values of the run (tools/road, the same
// file the controller simulator reads) or a tunnel-info record.
// Run it inside a network namespace (ip netns exec) when a tun name is given.
#include <fcntl.h>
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
#include "tools/road/road_values.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr
            << "usage: access_server_sim <parameters.json> [listen-address] [port] [tun-name]\n";
        return 2;
    }
    mirel::initLogger(mirel::LogInfo);
    std::ifstream file(argv[1]);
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
    if (argc > 2)
        options.listenAddress = argv[2];
    if (argc > 3)
        options.port = static_cast<std::uint16_t>(std::stoi(argv[3]));
    if (argc > 4) {
        int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        ifreq request{};
        request.ifr_flags =
            IFF_TUN | IFF_NO_PI | IFF_VNET_HDR;  // offloads, where the kernel has them
        std::strncpy(request.ifr_name, argv[4], IFNAMSIZ - 1);
        if (fd < 0 || ::ioctl(fd, TUNSETIFF, &request) != 0) {
            std::cerr << "access_server_sim: cannot open tun " << argv[4] << ": "
                      << std::strerror(errno) << "\n";
            return 1;
        }
        options.tunFd = fd;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    mirel::sim::AccessServerSim server(options);
    std::cout << "access_server_sim: listening on " << options.listenAddress << ":" << server.port()
              << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}
