// log_service_sim: runs the log-service simulator on 127.0.0.1 until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/log_service_sim/log_service_sim.h"

int main(int argc, char** argv) {
    mirel::sim::LogServiceConfig config;
    unsigned long port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--port")
            port = std::strtoul(value.c_str(), nullptr, 10);
        else if (flag == "--project")
            config.project = value;
        else if (flag == "--store")
            config.logStore = value;
        else if (flag == "--key-id")
            config.accessKeyId = value;
        else if (flag == "--key-secret")
            config.accessKeySecret = value;
        else if (flag == "--token")
            config.securityToken = value;
        else {
            std::fprintf(stderr,
                         "usage: %s [--port N] [--project P] [--store S] [--key-id ID] "
                         "[--key-secret SECRET] [--token TOKEN]\n",
                         argv[0]);
            return 2;
        }
    }
    if (port > 65535) {
        std::fprintf(stderr, "bad port\n");
        return 2;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    mirel::sim::LogServiceSim sim(config);
    if (!sim.start(static_cast<std::uint16_t>(port))) {
        std::fprintf(stderr, "cannot listen: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("log service simulator listening on %s\n", sim.endpoint().c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    sim.stop();
    return 0;
}
