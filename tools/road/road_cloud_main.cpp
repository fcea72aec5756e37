// road_cloud: the cloud side of one run of the road (scripts/demo): the
// object-store and log-service simulators on 127.0.0.1, accepting the cloud
// credentials of the run's values file, which the controller simulator hands
// out in its credentials reply.
//
//   road_cloud --road FILE [--store-port N] [--log-port N] [--bucket NAME]
//              [--project NAME] [--log-store NAME]
//
// Prints one "cloud: " line for every object stored or grown and every
// tunnel-quality record accepted, as they arrive. On SIGINT or SIGTERM it
// prints what reached the cloud side (objects with their contents' size, the
// login records line by line with the positions their appends asked for, the
// count of tunnel-quality records and the first one decoded, requests refused
// for their credentials) and ends.
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

#include "tools/cli/usage.h"
#include "tools/road/road_cloud.h"

namespace {

using mirel::sim::roadCloud;

constexpr const char* kQualityTopic = "tunnelQuality";

int usage(bool asked = false) {
    return mirel::sim::cli::usage(
        "usage: road_cloud --road FILE [--store-port N] [--log-port N] [--bucket NAME] "
        "[--project NAME] [--log-store NAME]\n"
        "Both cloud simulators with the credentials of a run's values file; prints what\n"
        "arrives, and on SIGTERM what reached them.\n",
        asked);
}

bool parsePort(const char* text, std::uint16_t& port) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 65535)
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

std::string utcTime(std::uint32_t seconds) {
    const std::time_t t = seconds;
    std::tm parts{};
    ::gmtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

std::string joined(const std::vector<long long>& values) {
    std::string text;
    for (const long long v : values) text += (text.empty() ? "" : ", ") + std::to_string(v);
    return text;
}

// Prints a line for every object that is new or changed in size, and for
// every tunnel-quality record accepted since the last call.
class arrivalPrinter {
  public:
    explicit arrivalPrinter(const roadCloud& cloud) : cloud_(cloud) {}

    void poll() {
        for (const auto& [key, object] : cloud_.storedObjects()) {
            auto [seen, added] = sizes_.emplace(key, object.bytes.size());
            if (!added && seen->second == object.bytes.size())
                continue;
            seen->second = object.bytes.size();
            if (object.appendable) {
                const auto positions = cloud_.appendPositions(key);
                std::printf("cloud: appended to %s at position %lld, now %zu bytes\n", key.c_str(),
                            positions.empty() ? -1LL : positions.back(), object.bytes.size());
            } else {
                std::printf("cloud: stored %s (%zu bytes)\n", key.c_str(), object.bytes.size());
            }
        }
        const auto records = cloud_.acceptedRecords(kQualityTopic);
        for (; records_ < records.size(); ++records_)
            std::printf("cloud: tunnel-quality record %zu accepted\n", records_ + 1);
        std::fflush(stdout);
    }

  private:
    const roadCloud& cloud_;
    std::map<std::string, std::size_t> sizes_;
    std::size_t records_ = 0;
};

void printSummary(const roadCloud& cloud) {
    const auto& s = cloud.settings();
    std::printf("cloud: what reached the cloud side\n");
    const auto objects = cloud.storedObjects();
    std::printf("object store %s, bucket %s: %zu objects\n", cloud.storeEndpoint().c_str(),
                s.bucket.c_str(), objects.size());
    for (const auto& [key, object] : objects) {
        if (!object.appendable) {
            std::printf("  %s  (%zu bytes)\n", key.c_str(), object.bytes.size());
            continue;
        }
        std::printf("  %s  (appendable, %zu bytes; appends at positions %s)\n", key.c_str(),
                    object.bytes.size(), joined(cloud.appendPositions(key)).c_str());
        std::size_t start = 0;
        while (start < object.bytes.size()) {
            auto end = object.bytes.find('\n', start);
            if (end == std::string::npos)
                end = object.bytes.size();
            std::printf("      | %s\n", object.bytes.substr(start, end - start).c_str());
            start = end + 1;
        }
    }
    const auto records = cloud.acceptedRecords(kQualityTopic);
    std::printf("log service %s, project %s, log store %s: %zu tunnel-quality records accepted\n",
                cloud.logEndpoint().c_str(), s.project.c_str(), s.logStore.c_str(), records.size());
    if (!records.empty())
        std::printf("  the first one: time %s, %s\n", utcTime(records.front().time()).c_str(),
                    mirel::sim::describeRecord(records.front()).c_str());
    std::printf("requests refused for their credentials: %zu\n", cloud.refusedForCredentials());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (mirel::sim::cli::asksForHelp(argc, argv))
        return usage(true);
    enum : int { kRoad = 1, kStorePort, kLogPort, kBucket, kProject, kLogStore };
    const option options[] = {{"road", required_argument, nullptr, kRoad},
                              {"store-port", required_argument, nullptr, kStorePort},
                              {"log-port", required_argument, nullptr, kLogPort},
                              {"bucket", required_argument, nullptr, kBucket},
                              {"project", required_argument, nullptr, kProject},
                              {"log-store", required_argument, nullptr, kLogStore},
                              {nullptr, 0, nullptr, 0}};
    std::string roadFile;
    mirel::sim::roadCloudSettings settings;
    for (int opt; (opt = ::getopt_long(argc, argv, "", options, nullptr)) != -1;) {
        switch (opt) {
            case kRoad:
                roadFile = optarg;
                break;
            case kStorePort:
                if (!parsePort(optarg, settings.storePort))
                    return usage();
                break;
            case kLogPort:
                if (!parsePort(optarg, settings.logPort))
                    return usage();
                break;
            case kBucket:
                settings.bucket = optarg;
                break;
            case kProject:
                settings.project = optarg;
                break;
            case kLogStore:
                settings.logStore = optarg;
                break;
            default:
                return usage();
        }
    }
    if (roadFile.empty() || optind != argc)
        return usage();
    std::string error;
    const auto road = mirel::sim::roadValues::fromFile(roadFile, &error);
    if (!road) {
        std::fprintf(stderr, "road_cloud: bad road values %s: %s\n", roadFile.c_str(),
                     error.c_str());
        return 1;
    }

    // Signals arrive on a descriptor, so the main loop is the only thread that prints.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signals = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signals < 0) {
        std::perror("road_cloud: signalfd");
        return 1;
    }

    roadCloud cloud(*road, settings);
    if (const auto failure = cloud.start(); !failure.empty()) {
        std::fprintf(stderr, "road_cloud: %s\n", failure.c_str());
        return 1;
    }
    std::printf(
        "road_cloud: object store on %s (bucket %s), log service on %s (project %s, log "
        "store %s)\n",
        cloud.storeEndpoint().c_str(), settings.bucket.c_str(), cloud.logEndpoint().c_str(),
        settings.project.c_str(), settings.logStore.c_str());
    std::fflush(stdout);

    arrivalPrinter arrivals(cloud);
    for (;;) {
        pollfd fd{signals, POLLIN, 0};
        const int ready = ::poll(&fd, 1, 200);
        arrivals.poll();
        if (ready > 0)
            break;
    }
    printSummary(cloud);
    cloud.stop();
    ::close(signals);
    return 0;
}
