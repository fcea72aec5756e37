// VelmoraTunnel: the tunnel helper. Started by the desktop program's tunnel
// manager with the start options on standard input; reports on standard output
// in the line protocol of platform/tunnel/tunnel_status_line.h. Needs
// CAP_NET_ADMIN (root, or `setcap cap_net_admin+ep VelmoraTunnel`).
//
//   VelmoraTunnel [--log-dir DIR] [--options-timeout SECONDS] [--device-name PATTERN]
//                 [--dns-state-dir DIR] [--restore-dns]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "extension/dns_override.h"
#include "extension/helper_input.h"
#include "extension/helper_settings.h"
#include "extension/packet_tunnel_provider.h"
#include "extension/stop_reason.h"
#include "mirel/mirel_api.h"

namespace {

using mirel::extension::helperInput;
using mirel::extension::PacketTunnelProvider;
using mirel::platform::TunnelRequestLine;
using mirel::platform::TunnelStatusLine;

constexpr int kExitStopped = 0;
constexpr int kExitStartFailed = 1;
constexpr int kExitBadOptions = 2;
// The exit status when the desktop program's heartbeats stop (the core's watchdog).
constexpr int kExitLostDesktop = 1;

// Bytes on the signal pipe: a stop signal, or the core's watchdog firing.
constexpr char kSignalByte = 's';
constexpr char kWatchdogByte = 'w';

int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    const int saved = errno;
    const char byte = kSignalByte;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

// Status lines go to the descriptor that was standard output when the program
// started; the system log is syslog, copied to standard error.
class processOutput final : public mirel::extension::providerOutput {
  public:
    explicit processOutput(int fd) : fd_(fd) {}
    void statusLine(const TunnelStatusLine& line) override { writeLine(line.format()); }
    void writeLine(const std::string& line) {
        const std::string text = line + "\n";
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else if (n < 0 && errno == EINTR)
                continue;
            else
                return;  // the parent has gone; the stop that follows still cleans up
        }
    }
    void systemLog(std::string_view text, bool error = false) override {
        ::syslog(error ? LOG_ERR : LOG_INFO, "%.*s", static_cast<int>(text.size()), text.data());
    }

  private:
    int fd_;
};

}  // namespace

int main(int argc, char** argv) {
    // Standard output carries the status lines alone: the core's log lines,
    // which it writes to standard output, go to standard error instead.
    std::fflush(stdout);
    const int statusFd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (statusFd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return kExitBadOptions;
    ::openlog("VelmoraTunnel", LOG_PID | LOG_PERROR, LOG_DAEMON);
    processOutput output(statusFd);

    mirel::extension::helperSettings settings;
    std::string error;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // DNS override: its arguments, its backend, and the restore-only mode.
    mirel::extension::dnsArguments dnsArgs;
    if (!mirel::extension::takeDnsArguments(arguments, dnsArgs, error)) {
        output.systemLog("Extension app: " + error, true);
        return kExitBadOptions;
    }
    const auto dnsBackend = mirel::platform::createSystemDnsBackend();
    mirel::extension::dnsOverride dns(
        *dnsBackend, dnsArgs.stateDirectory,
        [&output](std::string_view text, bool failed) { output.systemLog(text, failed); });
    if (dnsArgs.restoreOnly) {
        const std::string why = dns.restoreAll();
        if (!why.empty())
            output.systemLog("DNS: restore-only -- " + why, true);
        return why.empty() ? kExitStopped : kExitStartFailed;
    }
    // Every stop this program controls puts the DNS servers back first.
    const auto restoreDns = [&dns, &output] {
        if (const std::string why = dns.restoreAll(); !why.empty())
            output.systemLog("DNS: cannot put back the kept servers -- " + why, true);
    };
    // End of the DNS hooks above.
    if (!settings.parse(arguments, error)) {
        output.systemLog("Extension app: " + error, true);
        output.statusLine({TunnelStatusLine::Kind::Failed, 0, error});
        return kExitBadOptions;
    }

    std::signal(SIGPIPE, SIG_IGN);
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return kExitBadOptions;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);

    helperInput input(STDIN_FILENO);
    std::string options;
    switch (input.readOptions(settings.optionsTimeout, options)) {
        case helperInput::Result::Ok:
            break;
        case helperInput::Result::End:
            options.clear();  // the exception path below says what is missing
            break;
        case helperInput::Result::Timeout:
        case helperInput::Result::Malformed:
        case helperInput::Result::TooLarge:
            break;  // whatever arrived is judged (and refused) by the provider
    }

    if (const auto why = mirel::extension::prepareLogDirectory(settings.logDirectory); !why.empty())
        output.systemLog("Extension app: log directory -- " + why, true);

    auto core = mirel::extension::makeProcessCore();
    PacketTunnelProvider::Settings providerSettings;
    providerSettings.logDirectory = settings.logDirectory;
    providerSettings.makeNetworkSettings = [name = settings.deviceName] {
        return mirel::platform::createTunnelNetworkSettings({name});
    };
    PacketTunnelProvider provider(*core, output, providerSettings);
    // The core's watchdog ends the process (status 1) when the desktop program's
    // heartbeats stop. Before that the main thread removes what the provider
    // added to the system; the watchdog task waits for it (bounded), and the
    // main thread ends the process itself once done.
    mirel::SetWatchdogExitHook([] {
        const char byte = kWatchdogByte;
        [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
        ::sleep(10);
    });
    switch (provider.startTunnel(options)) {
        case PacketTunnelProvider::StartResult::Up:
            break;
        case PacketTunnelProvider::StartResult::BadOptions:
            ::_exit(kExitBadOptions);
        case PacketTunnelProvider::StartResult::Failed:
            ::_exit(kExitStartFailed);
    }

    // Runs until a stop request, the end of input, a signal or a failed device.
    bool inputOpen = true;
    for (;;) {
        int reason = -1;
        if (inputOpen) {
            bool ended = false;
            for (const auto& line : input.readyLines(ended)) {
                if (line.find_first_not_of(" \t\r") == std::string::npos)
                    continue;
                if (const auto answer = dns.handleLine(line)) {
                    output.writeLine(*answer);
                    continue;
                }
                if (const auto request = TunnelRequestLine::parse(line)) {
                    reason = request->stopReason;
                    break;
                }
                output.systemLog(mirel::extension::ignoredRequestLogLine(line), true);
            }
            if (reason < 0 && ended) {
                output.systemLog(
                    "Extension app: standard input closed, the desktop program has gone");
                reason = mirel::extension::stopReasonNone;
            }
        }
        if (reason >= 0) {
            restoreDns();
            provider.stopTunnel(reason);
            ::_exit(kExitStopped);
        }
        pollfd fds[3] = {{g_signalPipe[0], POLLIN, 0},
                         {provider.deviceWatchFd(), 0, 0},
                         {inputOpen ? STDIN_FILENO : -1, POLLIN, 0}};
        const int waitMs = static_cast<int>(settings.deviceCheckInterval.count());
        if (::poll(fds, 3, waitMs) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            char bytes[16];
            const ssize_t n = ::read(g_signalPipe[0], bytes, sizeof bytes);
            if (n > 0 && std::string_view(bytes, static_cast<std::size_t>(n)).find(kWatchdogByte) !=
                             std::string_view::npos) {
                restoreDns();
                provider.removeAfterLostDesktop();
                ::_exit(kExitLostDesktop);
            }
            output.systemLog("Extension app: stop requested by signal");
            restoreDns();
            provider.stopTunnel(mirel::extension::stopReasonNone);
            ::_exit(kExitStopped);
        }
        if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            output.systemLog("Tun: the tunnel device failed under the running tunnel", true);
            restoreDns();
            provider.stopTunnel(mirel::extension::stopReasonProviderFailed);
            ::_exit(kExitStopped);
        }
    }
    restoreDns();
    provider.stopTunnel(mirel::extension::stopReasonNone);
    ::_exit(kExitStopped);
}
