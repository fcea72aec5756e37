// object_store_sim: the object-store simulator as a program, for manual runs.
//   object_store_sim [--port N] [--bucket NAME]... [--key ID:SECRET]... [--token TOKEN]
// Prints the endpoint, serves until stdin closes.
#include <getopt.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "tools/cli/number_args.h"
#include "tools/cli/usage.h"
#include "tools/object_store_sim/object_store_sim.h"

namespace {

int usage(bool asked = false) {
    return mirel::sim::cli::usage(
        "usage: object_store_sim [--port N] [--bucket NAME]... [--key ID:SECRET]... "
        "[--token TOKEN]\n"
        "The object-store simulator: checks signatures, keeps the objects in memory and\n"
        "serves until standard input closes.\n",
        asked);
}

}  // namespace

int main(int argc, char** argv) {
    if (mirel::sim::cli::asksForHelp(argc, argv))
        return usage(true);
    mirel::sim::ObjectStoreSimOptions options;
    std::uint16_t port = 0;
    bool bucketsGiven = false;
    const option longOptions[] = {
        {"port", required_argument, nullptr, 'p'}, {"bucket", required_argument, nullptr, 'b'},
        {"key", required_argument, nullptr, 'k'},  {"token", required_argument, nullptr, 't'},
        {"help", no_argument, nullptr, 'h'},       {nullptr, 0, nullptr, 0}};
    opterr = 1;
    for (int c; (c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1;) {
        const std::string value = optarg ? optarg : "";
        switch (c) {
            case 'p':
                if (const auto n =
                        mirel::sim::cli::portOption("object_store_sim", "--port", optarg))
                    port = *n;
                else
                    return 2;
                break;
            case 'b':
                if (!bucketsGiven)
                    options.buckets.clear();
                bucketsGiven = true;
                options.buckets.push_back(value);
                break;
            case 'k': {
                const auto colon = value.find(':');
                if (colon == std::string::npos || colon == 0) {
                    std::cerr << "object_store_sim: --key wants ID:SECRET, not \"" << value
                              << "\"\n";
                    return 2;
                }
                options.keys[value.substr(0, colon)] = value.substr(colon + 1);
                break;
            }
            case 't':
                options.requiredToken = value;
                break;
            default:
                return usage();
        }
    }
    if (optind != argc) {
        std::cerr << "object_store_sim: unexpected argument \"" << argv[optind] << "\"\n";
        return usage();
    }
    mirel::sim::ObjectStoreSim sim(options);
    std::string error;
    if (!sim.start(&error, port)) {
        std::cerr << "object_store_sim: " << error << "\n";
        return 1;
    }
    std::cout << "object_store_sim listening on " << sim.ipEndpoint() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    sim.stop();
    return 0;
}
