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
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "mirel/base/logger.h"
#include "mirel/ipc/extension_app_link.h"
#include "mirel/ipc/main_app_link.h"
#include "mirel/model/ipc_frame.h"

namespace {

using namespace mirel;

std::mutex g_print_mutex;

void say(const std::string& line) {
    std::lock_guard lock(g_print_mutex);
    std::string out = line;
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
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
}

std::map<std::string, std::string> parseOptions(int argc, char** argv) {
    std::map<std::string, std::string> options;
    for (int i = 2; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
    return options;
}

std::string option(const std::map<std::string, std::string>& options, const std::string& name,
                   const std::string& fallback = "") {
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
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

int runMain(const std::map<std::string, std::string>& options) {
    loopbackSettings settings;
    const std::string ports = option(options, "--ports");
    if (!ports.empty()) {
        settings.ports.clear();
        std::stringstream list(ports);
        for (std::string item; std::getline(list, item, ',');)
            settings.ports.push_back(std::stoi(item));
    }
    if (auto ms = option(options, "--heartbeat-ms"); !ms.empty())
        settings.heartbeatInterval = std::chrono::milliseconds(std::stoi(ms));
    printingMainSink sink;
    mainAppLink link(settings, sink);
    link.setLinkToken(option(options, "--token"));
    tunnelInfo info;
    info.ServerIp = option(options, "--server-ip", "192.0.2.1");
    info.ServerPort = "4500";
    info.TunnelKeyIndex = 1;
    link.updateTunnelInfo(info);
    if (!link.mainAppListen())
        say("no-port");
    say("port " + std::to_string(link.localPort()));
    waitForStdinEof();
    return 0;
}

int runHelper(const std::map<std::string, std::string>& options) {
    loopbackSettings settings;
    if (auto ms = option(options, "--watchdog-ms"); !ms.empty())
        settings.watchdogTimeout = std::chrono::milliseconds(std::stoi(ms));
    printingExtensionSink sink;
    extensionAppLink link(settings, sink);
    link.setLinkToken(option(options, "--token"));
    link.extensionAppConnect(std::stoi(option(options, "--port", "0")));
    if (auto status = option(options, "--send-status"); !status.empty())
        link.sendMessageToMainApp(encodeProcessStatus(std::stoi(status)), ipcTypeVpnProcessStatus);
    if (auto event = option(options, "--send-event"); !event.empty())
        link.sendMessageToMainApp(event, ipcTypeOuterEvent);
    if (auto server = option(options, "--send-server"); !server.empty())
        link.sendMessageToMainApp(server, ipcTypeFailedServer);
    say("sent");
    waitForStdinEof();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ipc_driver main|helper [--option value]...\n");
        return 2;
    }
    mirel::initLogger(mirel::LogDebug);
    const std::string mode = argv[1];
    const auto options = parseOptions(argc, argv);
    if (mode == "main")
        return runMain(options);
    if (mode == "helper")
        return runHelper(options);
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
