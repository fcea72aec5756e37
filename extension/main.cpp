// VelmoraTunnel: the tunnel helper. Started by the desktop program's tunnel
// manager with the start options on standard input; reports on standard output
// in the line protocol of platform/tunnel/tunnel_status_line.h. Needs
// CAP_NET_ADMIN (root, or the file capabilities that scripts/install-helper
// grants); keeps it with CAP_DAC_OVERRIDE and CAP_CHOWN, permitted only, and
// drops every other capability at start (helper_privileges.h).
//
//   VelmoraTunnel [--log-dir DIR] [--options-timeout SECONDS] [--device-name PATTERN]
//                 [--tun-offloads on|off] [--dns-state-dir DIR] [--restore-dns] [--help]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "extension/dns_override.h"
#include "extension/helper_input.h"
#include "extension/helper_privileges.h"
#include "extension/helper_run_guard.h"
#include "extension/helper_settings.h"
#include "extension/helper_usage.h"
#include "extension/installed_state.h"
#include "extension/packet_tunnel_provider.h"
#include "extension/refused_line_log.h"
#include "extension/start_watcher.h"
#include "extension/stop_reason.h"
#include "mirel/base/crypto_lifetime.h"
#include "mirel/base/logger.h"
#include "mirel/base/shown_text.h"
#include "mirel/base/unique_fd.h"
#include "mirel/tunnel/counter_reservation.h"
#include "mirel/wiring/tunnel_helper.h"
#include "platform/tunnel/tunnel_network_settings.h"

namespace {

using mirel::extension::helperInput;
using mirel::extension::PacketTunnelProvider;
using mirel::platform::TunnelRequestLine;
using mirel::platform::TunnelStatusLine;

constexpr int kExitStopped = 0;
constexpr int kExitStartFailed = 1;
constexpr int kExitBadOptions = 2;
// How long a restore-only run waits for the helper of its namespace to end.
constexpr std::chrono::milliseconds kRestoreWaitForAStoppingHelper{3000};
// The exit status when the desktop program's heartbeats stop (the core's watchdog).
constexpr int kExitLostDesktop = 1;

// Bytes on the signal pipe: a stop signal, the core's watchdog firing, or the
// tunnel device closing by itself (failed, or out of sealing counters).
constexpr char kSignalByte = 's';
constexpr char kWatchdogByte = 'w';
constexpr char kDeviceDownByte = 'd';
constexpr char kCountersSpentByte = 'c';

int g_signalPipe[2] = {-1, -1};
// The core's watchdog task waits in the exit hook until the main thread has
// removed what the provider added; a byte here lets it go.
int g_watchdogRelease[2] = {-1, -1};

// Standard output carries the status lines alone. The core writes its log lines
// to standard output until its store directory is set (a line about the timing
// file included), so the status channel is set aside and standard output pointed
// at standard error before any other start-up code of the program runs.
int g_statusFd = -1;
// Why the privilege drop failed; empty when it worked. Plain bytes: set before
// the constructors of objects run.
char g_privilegeError[256];

__attribute__((constructor(101))) void startBeforeTheCore() {
    g_statusFd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (g_statusFd >= 0 && ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        ::close(g_statusFd);
        g_statusFd = -1;
    }
    // Capabilities belong to threads: dropped before the core's start-up makes any,
    // root included, so the helper keeps only what its work needs.
    const std::string why = mirel::extension::dropToHelperCapabilities();
    why.copy(g_privilegeError, sizeof g_privilegeError - 1);
}

void writeSignalByte(char byte) {
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

// Ends the process once the core's tasks are joined (a watchdog waiting in its
// exit hook is let go first), so nothing of the core runs while it exits; a
// task that does not stop within the core's end wait is logged and left to the exit.
[[noreturn]] void endProcess(mirel::extension::tunnelCore& core,
                             mirel::extension::helperRunGuard& guard, int status) {
    const char byte = 'x';
    [[maybe_unused]] const ssize_t n = ::write(g_watchdogRelease[1], &byte, 1);
    core.endTasks();
    guard.release();
    ::_exit(status);
}

void onSignal(int) {
    const int saved = errno;
    writeSignalByte(kSignalByte);
    errno = saved;
}

// Status lines go to the descriptor that was standard output when the program
// started; the system log is syslog, copied to standard error. Log texts and
// answers may quote what a member wrote (options, arguments, environment): each
// is written as one line without control bytes, so none forges a line or steers
// a terminal.
class processOutput final : public mirel::extension::providerOutput {
  public:
    explicit processOutput(int fd) : fd_(fd) {}
    void statusLine(const TunnelStatusLine& line) override { writeLine(line.format()); }
    void writeLine(const std::string& line) {
        const std::string text = mirel::shownText(line) + "\n";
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
        const std::string shown = mirel::shownText(text);
        ::syslog(error ? LOG_ERR : LOG_INFO, "%s", shown.c_str());
    }

  private:
    int fd_;
};

// What the restore-only run puts back: its own snapshot and, for root's run
// in the installed folder, what the members' installed helpers of this
// namespace kept there (one killed with its override in force, its parent
// too); the others there are judged, and each one left is named.
std::vector<mirel::extension::dnsOverride::location> snapshotsToPutBack(
    const mirel::extension::dnsOverride::location& own, mirel::platform::SystemDnsBackend& backend,
    const mirel::extension::dnsOverride::Log& log) {
    std::vector<mirel::extension::dnsOverride::location> kept{own};
    if (::geteuid() != 0 || !mirel::extension::isInstalledStateDirectory(own.directory))
        return kept;
    for (auto& where : mirel::extension::installedSnapshotsOfThisNamespace(backend, log))
        kept.push_back(std::move(where));
    return kept;
}

}  // namespace

int main(int argc, char** argv) {
    // The device's tasks may still seal datagrams while the process exits.
    mirel::keepCryptoUntilExit();
    // The core logs to standard output (standard error by now) until the store
    // directory is set; the timing file is read first, as the line about it says.
    mirel::initLogger(mirel::LogDebug);
    mirel::tunnelHelperSettings coreSettings;
    mirel::applyTimingOverrides(coreSettings);
    if (mirel::extension::helperAsksForHelp(argc, argv)) {
        // Standard output itself, set aside at start as the status channel.
        const std::string_view text = mirel::extension::helperUsage();
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(g_statusFd, text.data() + done, text.size() - done);
            if (n <= 0 && errno != EINTR)
                return kExitBadOptions;
            done += n > 0 ? std::size_t(n) : 0;
        }
        return kExitStopped;
    }
    if (g_statusFd < 0)
        return kExitBadOptions;
    ::openlog("VelmoraTunnel", LOG_PID | LOG_PERROR, LOG_DAEMON);
    processOutput output(g_statusFd);
    std::signal(SIGPIPE, SIG_IGN);
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0 ||
        ::pipe2(g_watchdogRelease, O_CLOEXEC) != 0) {
        const std::string why = std::string("cannot make a pipe: ") + std::strerror(errno);
        output.systemLog("Extension app: " + why, true);
        output.statusLine({TunnelStatusLine::Kind::Failed, 0, why});
        return kExitBadOptions;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    if (g_privilegeError[0] != '\0') {
        output.systemLog(std::string("Extension app: ") + g_privilegeError, true);
        output.statusLine({TunnelStatusLine::Kind::Failed, 0, g_privilegeError});
        return kExitBadOptions;
    }

    mirel::extension::helperSettings settings;
    std::string error;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // DNS override: its arguments, its backend, and the restore-only mode.
    mirel::extension::dnsArguments dnsArgs;
    if (!mirel::extension::takeDnsArguments(arguments, dnsArgs, error)) {
        output.systemLog("Extension app: " + error, true);
        output.statusLine({TunnelStatusLine::Kind::Failed, 0, error});
        return kExitBadOptions;
    }
    // The restore-only run is judged by the same rules: it gets the start's
    // arguments from the desktop program, and a member writes both.
    if (!settings.parse(arguments, error)) {
        output.systemLog("Extension app: " + error, true);
        output.statusLine({TunnelStatusLine::Kind::Failed, 0, error});
        return kExitBadOptions;
    }
    // The DNS state folder is made at the first change, and read by every
    // restore: it is judged now, as the change would judge it, before the log
    // folder is made, so a refused run makes nothing. Where it is
    // still missing, the folder it would be made in is: another account that
    // could make it there would choose what a restore puts back.
    if (!dnsArgs.state.rootOnly) {
        bool foreign = false;
        if (const std::string why =
                mirel::extension::judgeFolderToBeMade(dnsArgs.state.directory, &foreign);
            foreign) {
            output.systemLog("Extension app: DNS state directory -- " + why, true);
            output.statusLine({TunnelStatusLine::Kind::Failed, 0, "DNS state directory: " + why});
            return kExitBadOptions;
        }
    }
    // Judged before anything is opened there, by the restore-only run too (it
    // gets the start's arguments; it writes no log, so it makes and narrows
    // nothing there): a folder that is not this user's would receive the log
    // files, or whatever its links name.
    auto logFolder = mirel::extension::openOwnFolder(
        settings.logDirectory, dnsArgs.restoreOnly ? mirel::extension::folderUse::judgeOnly
                                                   : mirel::extension::folderUse::open);
    if (logFolder.foreign) {
        output.systemLog("Extension app: log directory -- " + logFolder.why, true);
        output.statusLine({TunnelStatusLine::Kind::Failed, 0, "log directory: " + logFolder.why});
        return kExitBadOptions;
    }
    // With systemd-resolved the pushed servers that the tunnel's routes cover
    // go onto the tunnel link, named once it is up with those routes.
    std::string tunnelLink;
    std::vector<mirel::platform::Ipv4Prefix> tunnelRoutes;
    const auto dnsBackend = mirel::platform::createSystemDnsBackend(
        {[&tunnelLink] { return tunnelLink; }, [&tunnelRoutes] { return tunnelRoutes; }});
    mirel::extension::dnsOverride dns(
        *dnsBackend, dnsArgs.state,
        [&output](std::string_view text, bool failed) { output.systemLog(text, failed); });
    if (dnsArgs.restoreOnly) {
        // What a running helper changed is its own to put back when it stops;
        // one on its way out (the desktop program asks as it stops) gets a moment.
        const mirel::extension::helperRunGuard guard(kRestoreWaitForAStoppingHelper);
        if (guard.state() != mirel::extension::helperRunGuard::State::Held) {
            const bool busy = guard.state() == mirel::extension::helperRunGuard::State::Busy;
            output.systemLog("DNS: restore-only -- " + guard.error() +
                                 (busy ? ": what it changed stays until it stops" : ""),
                             !busy);
            return busy ? kExitStopped : kExitStartFailed;
        }
        const auto log = [&output](std::string_view text, bool failed) {
            output.systemLog(text, failed);
        };
        const std::string why = mirel::extension::restoreNewestFirst(
            *dnsBackend, snapshotsToPutBack(dnsArgs.state, *dnsBackend, log), log);
        if (!why.empty())
            output.systemLog("DNS: restore-only -- " + why, true);
        // No helper runs here (the guard is held): root also removes the rule
        // and routes that a killed one left.
        bool leftRemoved = true;
        if (::geteuid() == 0)
            leftRemoved = mirel::platform::removeLeftTunnelSettings(
                [&output](const std::string& line, bool failed) {
                    output.systemLog(line, failed);
                });
        return why.empty() && leftRemoved ? kExitStopped : kExitStartFailed;
    }
    // Every stop this program controls puts the DNS servers back first.
    const auto restoreDns = [&dns, &output] {
        if (const std::string why = dns.restoreAll(); !why.empty())
            output.systemLog("DNS: cannot put back the kept servers -- " + why, true);
    };
    // End of the DNS hooks above.
    if (!logFolder.folder) {
        // Nothing could be made there (no home, a full or read-only disk):
        // nothing can receive the log files either.
        output.systemLog(
            "Extension app: log directory -- " + logFolder.why + "; running without log files",
            true);
    }
    // The installed helper keeps its counter floor where its member cannot lower it.
    if (mirel::extension::runsWithFileCapabilities()) {
        std::string why;
        {
            const auto access = mirel::extension::reachInstalledState();
            why = mirel::extension::checkInstalledStateDirectory(
                mirel::extension::kInstalledStateDirectory);
        }
        if (!why.empty()) {
            output.systemLog("Extension app: " + why, true);
            output.statusLine({TunnelStatusLine::Kind::Failed, 0, why});
            return kExitStartFailed;
        }
        coreSettings.tunnel.counterFloor =
            [path = mirel::extension::installedCounterFloorPath(::getuid())] {
                return std::make_shared<mirel::counterReservation>(
                    path, mirel::counterReservation::kDefaultRange,
                    mirel::extension::reachInstalledState);
            };
    }

    helperInput input(STDIN_FILENO);
    std::string options;
    switch (input.readOptions(settings.optionsTimeout, options, g_signalPipe[0])) {
        case helperInput::Result::Ok:
            break;
        case helperInput::Result::End:
            options.clear();  // the reading below says what is missing
            break;
        case helperInput::Result::Timeout:
            break;  // whatever arrived is judged (and refused) below
        case helperInput::Result::Malformed: {
            // Refused here whole: the part before the fault may itself be complete
            // options (text after them on their line), which the provider would start.
            const std::string why = input.optionsError();
            output.systemLog("Extension app: bad start options -- " + why, true);
            output.statusLine({TunnelStatusLine::Kind::Failed, 0, "bad start options: " + why});
            return kExitBadOptions;
        }
        case helperInput::Result::TooLarge: {
            const std::string why = "the start options are too large (over " +
                                    std::to_string(helperInput::kMaxOptionsBytes) + " bytes)";
            output.systemLog("Extension app: " + why, true);
            output.statusLine({TunnelStatusLine::Kind::Failed, 0, why});
            return kExitBadOptions;
        }
        case helperInput::Result::Stopped:
            output.systemLog("Extension app: stop requested by signal before the start options");
            output.statusLine({TunnelStatusLine::Kind::Failed, 0,
                               "stopped by a signal before the start options"});
            return kExitBadOptions;
    }

    // Bad options are bad whether or not another helper runs here: judged
    // before the guard, which would answer "start failed" instead.
    const auto startOptions = PacketTunnelProvider::readStartOptions(options, output);
    if (!startOptions)
        return kExitBadOptions;

    // Held until the process ends: one helper per network namespace.
    mirel::extension::helperRunGuard guard;
    if (guard.state() != mirel::extension::helperRunGuard::State::Held) {
        output.systemLog("Extension app: " + guard.error(), true);
        output.statusLine({TunnelStatusLine::Kind::Failed, 0, guard.error()});
        return kExitStartFailed;
    }

    // When the desktop program's heartbeats stop, the core's watchdog tells the
    // main thread, which removes what the provider added to the system and ends
    // the process (status 1); the watchdog task waits in the hook until then.
    coreSettings.onWatchdog = [](int) {
        writeSignalByte(kWatchdogByte);
        char byte;
        while (::read(g_watchdogRelease[0], &byte, 1) < 0 && errno == EINTR) {
        }
    };
    coreSettings.tunnel.onDeviceClosed = [](mirel::deviceCloseCause cause) {
        writeSignalByte(cause == mirel::deviceCloseCause::countersSpent ? kCountersSpentByte
                                                                        : kDeviceDownByte);
    };
    const auto core = mirel::extension::makeProcessCore(std::move(coreSettings));
    PacketTunnelProvider::Settings providerSettings;
    providerSettings.logFolder = std::move(logFolder.folder);
    providerSettings.makeNetworkSettings = [name = settings.deviceName,
                                            offloads = settings.tunOffloads] {
        return mirel::platform::createTunnelNetworkSettings({name, offloads});
    };
    PacketTunnelProvider provider(*core, output, providerSettings);
    PacketTunnelProvider::StartResult started;
    // What arrived on the input during the start, for the loop below.
    std::vector<mirel::extension::inputLine> heldLines;
    {
        // A stop ends the start from any of its waits, whichever side it comes from.
        mirel::extension::startWatcher watcher(
            g_signalPipe[0], input,
            [&provider](PacketTunnelProvider::StopCause cause, std::int32_t reason) {
                provider.requestStop(cause, reason);
            });
        started = provider.startTunnel(*startOptions);
        heldLines = watcher.finish();
    }
    switch (started) {
        case PacketTunnelProvider::StartResult::Up:
            tunnelLink = provider.interfaceName();
            tunnelRoutes = provider.includedRoutes();
            break;
        case PacketTunnelProvider::StartResult::BadOptions:
        case PacketTunnelProvider::StartResult::Failed:
            endProcess(*core, guard, kExitStartFailed);
    }

    // Refused input lines are logged a few a minute and counted beyond.
    mirel::extension::refusedLineLog refusedLines;
    const auto logRefused = [&refusedLines, &output](std::string line) {
        for (const auto& text :
             refusedLines.refuse(std::move(line), std::chrono::steady_clock::now()))
            output.systemLog(text, true);
    };
    // Every end of the running tunnel: the count of refused lines still owed, the DNS servers back.
    const auto endRun = [&refusedLines, &output, &restoreDns] {
        if (const auto count = refusedLines.leftOut(std::chrono::steady_clock::time_point::max()))
            output.systemLog(*count, true);
        restoreDns();
    };

    // Runs until a stop request, the end of input, a signal or a failed device.
    bool inputOpen = true;
    for (;;) {
        int reason = -1;
        if (inputOpen) {
            bool ended = false;
            auto lines = input.readyLines(ended);
            if (!heldLines.empty()) {
                lines.insert(lines.begin(), std::make_move_iterator(heldLines.begin()),
                             std::make_move_iterator(heldLines.end()));
                heldLines.clear();
            }
            for (const auto& received : lines) {
                const auto& [line, droppedBytes] = received;
                if (droppedBytes > 0) {
                    logRefused(mirel::extension::droppedLineLogLine(received));
                    // Whoever asked waits for an answer to every DNS request.
                    if (mirel::platform::isDnsLine(line))
                        output.writeLine(mirel::extension::droppedDnsRequestAnswer(droppedBytes));
                    continue;
                }
                if (line.find_first_not_of(" \t\r") == std::string::npos)
                    continue;
                std::string refusal;
                if (const auto answer = dns.handleLine(line, &refusal)) {
                    if (!refusal.empty())
                        logRefused(std::move(refusal));
                    output.writeLine(*answer);
                    continue;
                }
                if (const auto request = TunnelRequestLine::parse(line)) {
                    reason = request->stopReason;
                    break;
                }
                logRefused(mirel::extension::ignoredRequestLogLine(line));
            }
            if (const auto count = refusedLines.leftOut(std::chrono::steady_clock::now()))
                output.systemLog(*count, true);
            if (reason < 0 && ended) {
                output.systemLog(
                    "Extension app: standard input closed, the desktop program has gone");
                reason = mirel::extension::stopReasonNone;
            }
        }
        if (reason >= 0) {
            endRun();
            provider.stopTunnel(reason);
            endProcess(*core, guard, kExitStopped);
        }
        pollfd fds[4] = {{g_signalPipe[0], POLLIN, 0},
                         {provider.deviceWatchFd(), 0, 0},
                         {inputOpen ? STDIN_FILENO : -1, POLLIN, 0},
                         {provider.routeChangeFd(), POLLIN, 0}};
        const int waitMs = static_cast<int>(settings.deviceCheckInterval.count());
        if (::poll(fds, 4, waitMs) < 0 && errno != EINTR)
            break;
        if (fds[3].revents & POLLIN)
            provider.followRouteChanges();
        if (fds[0].revents & POLLIN) {
            char bytes[16];
            const ssize_t n = ::read(g_signalPipe[0], bytes, sizeof bytes);
            const std::string_view got(bytes, n > 0 ? static_cast<std::size_t>(n) : 0);
            if (got.find(kWatchdogByte) != std::string_view::npos) {
                endRun();
                provider.removeAfterLostDesktop();
                endProcess(*core, guard, kExitLostDesktop);
            }
            if (got.find(kSignalByte) != std::string_view::npos) {
                output.systemLog("Extension app: stop requested by signal");
                endRun();
                provider.stopTunnel(mirel::extension::stopReasonNone);
                endProcess(*core, guard, kExitStopped);
            }
            if (got.find(kCountersSpentByte) != std::string_view::npos) {
                output.systemLog(
                    "Tunnel: no sealing counter is left under the tunnel's keys, the tunnel "
                    "stops before a nonce could repeat",
                    true);
                endRun();
                provider.stopTunnel(mirel::extension::stopReasonCountersSpent);
                endProcess(*core, guard, kExitStopped);
            }
            if (got.find(kDeviceDownByte) != std::string_view::npos) {
                output.systemLog("Tun: the tunnel device closed under the running tunnel", true);
                endRun();
                provider.stopTunnel(mirel::extension::stopReasonProviderFailed);
                endProcess(*core, guard, kExitStopped);
            }
        }
        if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            output.systemLog("Tun: the tunnel device failed under the running tunnel", true);
            endRun();
            provider.stopTunnel(mirel::extension::stopReasonProviderFailed);
            endProcess(*core, guard, kExitStopped);
        }
    }
    endRun();
    provider.stopTunnel(mirel::extension::stopReasonNone);
    endProcess(*core, guard, kExitStopped);
}
