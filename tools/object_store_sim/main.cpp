// object_store_sim: the object-store simulator as a program, for manual runs.
//   object_store_sim [--port N] [--bucket NAME]... [--key ID:SECRET] [--token TOKEN]
// Prints the endpoint, serves until stdin closes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "tools/object_store_sim/object_store_sim.h"

int main(int argc, char** argv) {
    mirel::sim::ObjectStoreSimOptions options;
    std::uint16_t port = 0;
    bool bucketsGiven = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--port") {
            port = static_cast<std::uint16_t>(std::atoi(value.c_str()));
        } else if (flag == "--bucket") {
            if (!bucketsGiven)
                options.buckets.clear();
            bucketsGiven = true;
            options.buckets.push_back(value);
        } else if (flag == "--key" && value.find(':') != std::string::npos) {
            options.keys[value.substr(0, value.find(':'))] = value.substr(value.find(':') + 1);
        } else if (flag == "--token") {
            options.requiredToken = value;
        } else {
            std::cerr << "unknown option " << flag << "\n";
            return 2;
        }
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
