// A stand-in for VelmoraTunnel that speaks its line protocol, for the tunnel
// manager's tests.  fake_tunnel_helper MODE OPTIONS-COPY
//   up           connects, stops on a stop line (or end of input) with that reason
//   fail         connects, then the start fails with status 57 (exit 1)
//   deaf         connects, ignores stop lines; SIGTERM ends it
//   stubborn     connects, ignores stop lines and SIGTERM
//   longline     as up, with a line over the reader's limit whose tail alone
//                would read as "status 99" before it connects
//   badname      as up, but says it is connected on "fa\0ke0"
//   cut          connects, then ends in the middle of "status 20"
// In every mode a running helper answers DNS lines: "dns services" with
// "dns services fake0", any other "dns ..." with "dns ok" (after a second
// when the line says "slow").
// The start options it read are written to OPTIONS-COPY.
#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/tunnel/tunnel_status_line.h"

int main(int argc, char** argv) {
    if (argc < 3)
        return 3;
    const std::string mode = argv[1];
    if (mode == "stubborn")
        std::signal(SIGTERM, SIG_IGN);
    std::string options, line;
    while (std::getline(std::cin, line)) {
        options += line + "\n";
        if (nlohmann::json::accept(options))
            break;
    }
    std::ofstream(argv[2]) << options;
    std::cout << "connecting" << std::endl;
    if (mode == "cut") {
        std::cout << "status 20\nconnected fake0\nstatus 2" << std::flush;
        return 0;
    }
    if (mode == "fail") {
        std::cout << "status 57\nfailed the tunnel start answered 57" << std::endl;
        return 1;
    }
    std::cout << "status 20\n";
    if (mode == "longline")
        std::cout << "x" << std::string(100000, ' ') << "status 99\n";
    static const char badName[] = "connected fa\0ke0\n";
    if (mode == "badname")
        std::cout.write(badName, sizeof badName - 1);
    else
        std::cout << "connected fake0\n";
    std::cout << "not a status line" << std::endl;
    const bool stops = mode == "up" || mode == "longline" || mode == "badname";
    while (std::getline(std::cin, line)) {
        if (line.rfind("dns ", 0) == 0) {
            if (line.find("slow") != std::string::npos)
                std::this_thread::sleep_for(std::chrono::seconds(1));
            std::cout << (line == "dns services" ? "dns services fake0" : "dns ok") << std::endl;
            continue;
        }
        const auto request = mirel::platform::TunnelRequestLine::parse(line);
        if (!request || !stops)
            continue;
        const int r = request->stopReason;
        std::cout << "disconnecting " << r << "\nstatus " << r << "\ndisconnected " << r
                  << std::endl;
        return 0;
    }
    if (stops)
        std::cout << "disconnecting 0\nstatus 0\ndisconnected 0" << std::endl;
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));  // deaf and stubborn wait for signals
}
