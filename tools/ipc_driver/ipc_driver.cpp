// ipc_driver: one end of the loopback link in a process of its own.
//
//   ipc_driver main   --token T [--ports 27428,0] [--heartbeat-ms N] [--server-ip IP]
//   ipc_driver helper --port P --token T [--watchdog-ms N] [--send-status N]
//                     [--send-event NAME] [--send-server IP]
//
// Both run until standard input closes (then exit 0). Lines on standard output
// tell the test what happened; log lines of the core are interleaved there too.
//   main:   "port N", "event NAME", "statistic JSON", "notification JSON-on-one-line",
//           "excluded IP"
//   helper: "tunnel-info SERVER-IP KEY-INDEX", "sent"
// The helper's watchdog ends the process with status 1 when heartbeats stop.
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mirel/base/logger.h"
#include "mirel/ipc/extension_app_link.h"
#include "mirel/ipc/main_app_link.h"
#include "mirel/model/ipc_frame.h"
#include "tools/cli/number_args.h"
#include "tools/cli/usage.h"

namespace {

using namespace mirel;
namespace cli = mirel::sim::cli;

// Serializes say across every thread that prints.
std::mutex g_print_mutex;

void say(const std::string& line) {
    std::lock_guard lock(g_print_mutex);
    std::string out = line;
    // Newlines become spaces, so a multi-line message such as a notification stays one line the
    // test can read.
    for (char& c : out)
        if (c == '\n')
            c = ' ';
    out += '\n';
    // One write per line, like the core's logger, so lines never interleave.
    ssize_t ignored = ::write(STDOUT_FILENO, out.data(), out.size());
    (void)ignored;
}

void waitForStdinEof() {
    char buffer[256];
    // Returns on end of file and also on any read error.
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
}

// Every option of both modes; numbers are checked as they are read.
struct driverOptions {
    std::string token;
    std::vector<int> ports;  // main: the ports to try, empty for the defaults
    std::optional<int> heartbeatMs, watchdogMs, sendStatus;
    // Main reports this address in the tunnel info it holds until --server-ip replaces it.
    std::string serverIp = "192.0.2.1";
    // The helper's --port, 0 when not given.
    int port = 0;
    std::string sendEvent, sendServer;
};

std::optional<driverOptions> parseOptions(int argc, char** argv) {
    // Values start at 1, so none clashes with the -1 or '?' that getopt_long returns.
    enum { kToken = 1, kPorts, kHeartbeat, kServerIp, kWatchdog, kPort, kStatus, kEvent, kServer };
    const option longOptions[] = {{"token", required_argument, nullptr, kToken},
                                  {"ports", required_argument, nullptr, kPorts},
                                  {"heartbeat-ms", required_argument, nullptr, kHeartbeat},
                                  {"server-ip", required_argument, nullptr, kServerIp},
                                  {"watchdog-ms", required_argument, nullptr, kWatchdog},
                                  {"port", required_argument, nullptr, kPort},
                                  {"send-status", required_argument, nullptr, kStatus},
                                  {"send-event", required_argument, nullptr, kEvent},
                                  {"send-server", required_argument, nullptr, kServer},
                                  {nullptr, 0, nullptr, 0}};
    constexpr const char* kTool = "ipc_driver";
    // 24 hours, 86,400,000 ms, the largest accepted heartbeat or watchdog interval.
    constexpr std::int64_t kMaxMs = 24 * 3600 * 1000;
    driverOptions options;
    // The empty short-option string allows long options only; an unknown option or a missing
    // argument reaches the default case.
    for (int c; (c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1;) {
        std::optional<std::int64_t> number;
        switch (c) {
            case kToken:
                options.token = optarg;
                break;
            case kPorts: {
                // "27428,0" gives the list 27428, 0; a repeated --ports appends to it, and one bad
                // item fails the whole parse.
                std::stringstream list(optarg);
                for (std::string item; std::getline(list, item, ',');) {
                    const auto port = cli::portOption(kTool, "--ports", item.c_str());
                    if (!port)
                        return std::nullopt;
                    options.ports.push_back(*port);
                }
                break;
            }
            case kHeartbeat:
            case kWatchdog:
                number = cli::wholeOption(
                    kTool, c == kHeartbeat ? "--heartbeat-ms" : "--watchdog-ms", optarg, 1, kMaxMs);
                if (!number)
                    return std::nullopt;
                (c == kHeartbeat ? options.heartbeatMs : options.watchdogMs) =
                    static_cast<int>(*number);
                break;
            case kServerIp:
                options.serverIp = optarg;
                break;
            case kPort:
                number = cli::portOption(kTool, "--port", optarg);
                if (!number)
                    return std::nullopt;
                options.port = static_cast<int>(*number);
                break;
            case kStatus:
                // Accepts 0 to 1,073,741,824.
                number = cli::wholeOption(kTool, "--send-status", optarg, 0, 1 << 30);
                if (!number)
                    return std::nullopt;
                options.sendStatus = static_cast<int>(*number);
                break;
            case kEvent:
                options.sendEvent = optarg;
                break;
            case kServer:
                options.sendServer = optarg;
                break;
            default:
                return std::nullopt;
        }
    }
    // Positional arguments after the options are refused.
    if (optind != argc) {
        std::fprintf(stderr, "ipc_driver: unexpected argument \"%s\"\n", argv[optind]);
        return std::nullopt;
    }
    return options;
}

class printingMainSink : public mainAppLinkSink {
  public:
    void fireOuterEvent(const std::string& event) override { say("event " + event); }
    void pushTunnelStatistic(const tunnelStatistic& record) override {
        say("statistic " + record.toJson());
    }
    void pushNotification(std::string text) override { say("notification " + text); }
    void addExcludedServer(const std::string& address) override { say("excluded " + address); }
};

class printingExtensionSink : public extensionAppLinkSink {
  public:
    void updateTunnelInfo(const tunnelInfo& info) override {
        say("tunnel-info " + info.ServerIp + " " + std::to_string(info.TunnelKeyIndex));
    }
};

int runMain(const driverOptions& options) {
    loopbackSettings settings;
    // Fields left unset keep the defaults of loopbackSettings.
    if (!options.ports.empty())
        settings.ports = options.ports;
    if (options.heartbeatMs)
        settings.heartbeatInterval = std::chrono::milliseconds(*options.heartbeatMs);
    printingMainSink sink;
    mainAppLink link(settings, sink);
    link.setLinkToken(options.token);
    tunnelInfo info;
    info.ServerIp = options.serverIp;
    info.ServerPort = "4500";
    info.TunnelKeyIndex = 1;
    // The tunnel info, with fixed port "4500" and key index 1, is set before listening starts.
    link.updateTunnelInfo(info);
    if (!link.mainAppListen())
        say("no-port");
    say("port " + std::to_string(link.localPort()));
    waitForStdinEof();
    return 0;
}

int runHelper(const driverOptions& options) {
    loopbackSettings settings;
    if (options.watchdogMs)
        settings.watchdogTimeout = std::chrono::milliseconds(*options.watchdogMs);
    printingExtensionSink sink;
    extensionAppLink link(settings, sink);
    link.setLinkToken(options.token);
    // Messages go in a fixed order, status then event then failed server, and "sent" is printed
    // after the calls return.
    link.extensionAppConnect(options.port);
    if (options.sendStatus)
        link.sendMessageToMainApp(encodeProcessStatus(*options.sendStatus),
                                  ipcTypeVpnProcessStatus);
    if (!options.sendEvent.empty())
        link.sendMessageToMainApp(options.sendEvent, ipcTypeOuterEvent);
    if (!options.sendServer.empty())
        link.sendMessageToMainApp(options.sendServer, ipcTypeFailedServer);
    say("sent");
    waitForStdinEof();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    static constexpr const char* kUsage =
        "usage: ipc_driver main   --token T [--ports 27428,0] [--heartbeat-ms N] [--server-ip IP]\n"
        "       ipc_driver helper --port P --token T [--watchdog-ms N] [--send-status N]\n"
        "                         [--send-event NAME] [--send-server IP]\n"
        "One end of the loopback link between the two programs; runs until standard\n"
        "input closes.\n";
    if (mirel::sim::cli::asksForHelp(argc, argv))
        return mirel::sim::cli::usage(kUsage, true);
    if (argc < 2)
        return mirel::sim::cli::usage(kUsage, false);
    // The logger is set up only after the help and usage checks.
    mirel::initLogger(mirel::LogDebug);
    const std::string mode = argv[1];
    if (mode != "main" && mode != "helper") {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    // Shifting argv makes the mode word argv[0], which getopt_long skips as the program name;
    // options of the other mode are parsed but unused.
    const auto options = parseOptions(argc - 1, argv + 1);
    if (!options)
        return 2;
    return mode == "main" ? runMain(*options) : runHelper(*options);
}
