// headless_driver: the desktop program's side of one connection, without a
// window. Every step goes through the core's public API (mirel_api.h) and the
// tunnel helper is started through the platform's tunnel manager, as the main
// window does:
//   SetTimeout, SetStoreDir (desktop agent), SetConfigFilePath, Login, LoadVPN,
//   start VelmoraTunnel with the reply, report status and quality, then on
//   SIGINT/SIGTERM, a "stop" line on standard input or after --hold seconds:
//   stop the helper, Logout. On notification 4 (the access server stopped
//   answering) it does what the main window does: stops the helper, loads the
//   configuration again (the failed server is excluded from the request) and
//   starts the helper with the new reply. While the tunnel is up, a line
//   "dns set <service> [<server> ...]" on standard input has the helper set
//   those servers through the desktop program's DNS backend, as the main window
//   does ("driver: DNS set on <service> -> ok", or why not).
//
//   headless_driver --config FILE --store DIR --helper PATH [--helper-arg ARG]...
//                   --account NAME --instance ID [--password-file FILE]
//                   [--timeout SECONDS] [--hold SECONDS] [--device-id ID] [--sign-in-only]
// With --sign-in-only it signs in, holds (stop line, signal or --hold) and logs
// out: no configuration load and no tunnel.
// The password comes from --password-file or the environment variable
// VELMORA_PASSWORD (never the command line). Each step prints one line
// beginning "driver: "; the line "driver: tunnel connected" says the tunnel is
// up. Exit status: 0 after a clean run, 3 sign-in failed, 4 configuration load
// failed, 5 the tunnel did not come up, 6 the reload after a failed server
// failed, 2 bad arguments or set-up.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "mirel/base/logger.h"
#include "mirel/mirel_api.h"
#include "platform/dns/dns_request_line.h"
#include "platform/dns/helper_dns_backend.h"
#include "platform/tunnel/tunnel_manager.h"
#include "tools/cli/number_args.h"
#include "tools/cli/usage.h"

namespace {

using mirel::platform::TunnelEvent;
using mirel::platform::TunnelStatus;
using nlohmann::json;

std::mutex g_print;
int g_signalPipe[2] = {-1, -1};

void say(const std::string& text) {
    std::lock_guard lock(g_print);
    std::printf("driver: %s\n", text.c_str());
    std::fflush(stdout);
}

// Bytes on the signal pipe: a stop signal, or notification 4 (server invalid).
constexpr char kStopByte = 's';
constexpr char kServerInvalidByte = '4';

void onSignal(int) {
    const int saved = errno;
    const char byte = kStopByte;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

int codeOf(const std::string& reply) {
    const json parsed = json::parse(reply, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("code") || !parsed["code"].is_number_integer())
        return -1;
    return parsed["code"].get<int>();
}

std::string oneLine(const std::string& reply) {
    const json parsed = json::parse(reply, nullptr, false);
    return mirel::hideSecretField(parsed.is_discarded() ? reply : parsed.dump());
}

// Notifications of the desktop agent: tunnel quality (0), process status (6), the rest as they
// come.
class notificationPrinter final : public mirel::NotificationCallback {
  public:
    void HandleNotification(const std::string& response) override {
        const json parsed = json::parse(response, nullptr, false);
        const int code = codeOf(response);
        if (code == 0 && parsed.contains("extra") && parsed["extra"].contains("tunnelQuality")) {
            const json& q = parsed["extra"]["tunnelQuality"];
            char line[256];
            std::snprintf(line, sizeof line,
                          "quality: in-band rtt %s ms loss %s %%, out-band rtt %s ms loss %s %%, "
                          "rx %s B, tx %s B",
                          q.value("inBandRtt", json(0)).dump().c_str(),
                          q.value("inBandLoss", json(0)).dump().c_str(),
                          q.value("outBandRtt", json(0)).dump().c_str(),
                          q.value("outBandLoss", json(0)).dump().c_str(),
                          q.value("rxBytes", json(0)).dump().c_str(),
                          q.value("txBytes", json(0)).dump().c_str());
            say(line);
            return;
        }
        if (code == 6) {
            // Zero values are left out of "extra": a missing status is status 0.
            int status = 0;
            if (parsed.contains("extra") && parsed["extra"].is_object())
                status = parsed["extra"].value("vpnProcessStatus", 0);
            say("notification 6: helper process status " + std::to_string(status));
            return;
        }
        say("notification " + std::to_string(code) + ": " + oneLine(response));
        if (code == 4) {
            const char byte = kServerInvalidByte;
            [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
        }
    }
};

// Waits for the end of a hold: a stop signal or a "stop" line on standard
// input, or notification 4. Keeps the "dns set" lines that arrive meanwhile.
class stopListener {
  public:
    // Waits up to 200 ms; sets the flags for what arrived.
    void listen(bool& stopAsked, bool& serverInvalid) {
        pollfd fds[2] = {{g_signalPipe[0], POLLIN, 0}, {inputOpen_ ? STDIN_FILENO : -1, POLLIN, 0}};
        if (::poll(fds, 2, 200) <= 0)
            return;
        if (fds[0].revents & POLLIN) {
            char bytes[16];
            const ssize_t n = ::read(g_signalPipe[0], bytes, sizeof bytes);
            for (ssize_t k = 0; k < n; ++k) {
                if (bytes[k] == kStopByte)
                    stopAsked = true;
                if (bytes[k] == kServerInvalidByte)
                    serverInvalid = true;
            }
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char chunk[4096];
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n > 0)
                input_.append(chunk, static_cast<std::size_t>(n));
            for (auto end = input_.find('\n'); end != std::string::npos; end = input_.find('\n')) {
                std::string line = input_.substr(0, end);
                input_.erase(0, end + 1);
                if (line.rfind("dns set ", 0) == 0)
                    dnsSets_.push_back(std::move(line));
                else if (line.find("stop") != std::string::npos)
                    stopAsked = true;
            }
            if (input_.rfind("dns", 0) != 0 && input_.find("stop") != std::string::npos)
                stopAsked = true;
            if (n <= 0)
                inputOpen_ = false;  // no more input: hold on signals and time
        }
    }

    // The "dns set" lines that arrived since the last call.
    std::vector<std::string> takeDnsSets() { return std::exchange(dnsSets_, {}); }

  private:
    std::string input_;  // the line still arriving
    std::vector<std::string> dnsSets_;
    bool inputOpen_ = true;
};

// Has the helper set the servers of a "dns set" line through the desktop
// program's DNS backend, each answer awaited as long as the main window awaits it.
void setDns(mirel::platform::TunnelManager& manager, const std::string& line) {
    std::string why;
    const auto request = mirel::platform::DnsRequestLine::parse(line, why);
    if (!request) {
        say("DNS set refused here: " + why);
        return;
    }
    mirel::platform::HelperDnsBackend helper(
        [&manager](const std::string& text) {
            return manager.request(text, std::chrono::seconds(5));
        },
        {});
    why = helper.writeServers(request->service, request->servers);
    say("DNS set on " + request->service + " -> " + (why.empty() ? std::string("ok") : why));
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int usage(const std::string& why) {
    const std::string text =
        "usage: headless_driver --config FILE --store DIR --helper PATH "
        "[--helper-arg ARG]... --account NAME --instance ID [--password-file FILE] "
        "[--timeout SECONDS] [--hold SECONDS] [--device-id ID] [--sign-in-only]\n"
        "Plays the desktop program's side of a connection through the public API.\n"
        "The password comes from --password-file or VELMORA_PASSWORD.\n";
    if (why.empty())
        return mirel::sim::cli::usage(text, true);
    return mirel::sim::cli::usage("headless_driver: " + why + "\n" + text, false);
}

}  // namespace

int main(int argc, char** argv) {
    if (mirel::sim::cli::asksForHelp(argc, argv))
        return usage({});
    std::string config, store, helper, account, instance, passwordFile,
        deviceId = "headless-driver-0001";
    std::vector<std::string> helperArgs;
    double timeout = 30, hold = 0;
    bool signInOnly = false;
    const option longOptions[] = {{"sign-in-only", no_argument, nullptr, 'n'},
                                  {"config", required_argument, nullptr, 'c'},
                                  {"store", required_argument, nullptr, 's'},
                                  {"helper", required_argument, nullptr, 'e'},
                                  {"helper-arg", required_argument, nullptr, 'a'},
                                  {"account", required_argument, nullptr, 'u'},
                                  {"instance", required_argument, nullptr, 'i'},
                                  {"password-file", required_argument, nullptr, 'w'},
                                  {"device-id", required_argument, nullptr, 'd'},
                                  {"timeout", required_argument, nullptr, 't'},
                                  {"hold", required_argument, nullptr, 'o'},
                                  {nullptr, 0, nullptr, 0}};
    opterr = 0;  // usage() says what was wrong
    for (int c; (c = getopt_long(argc, argv, ":", longOptions, nullptr)) != -1;) {
        switch (c) {
            case 'n':
                signInOnly = true;
                break;
            case 'c':
                config = optarg;
                break;
            case 's':
                store = optarg;
                break;
            case 'e':
                helper = optarg;
                break;
            case 'a':
                helperArgs.push_back(optarg);
                break;
            case 'u':
                account = optarg;
                break;
            case 'i':
                instance = optarg;
                break;
            case 'w':
                passwordFile = optarg;
                break;
            case 'd':
                deviceId = optarg;
                break;
            case 't':
            case 'o': {
                const char* name = c == 't' ? "--timeout" : "--hold";
                const auto seconds =
                    mirel::sim::cli::decimalOption("headless_driver", name, optarg, 0, 86400);
                if (!seconds)
                    return 2;
                (c == 't' ? timeout : hold) = *seconds;
                break;
            }
            case ':':
                return usage(std::string("missing value after ") + argv[optind - 1]);
            default:
                return usage(std::string("unknown argument ") + argv[optind - 1]);
        }
    }
    if (optind != argc)
        return usage(std::string("unexpected argument ") + argv[optind]);
    if (config.empty() || store.empty() || helper.empty() || account.empty() || instance.empty())
        return usage("--config, --store, --helper, --account and --instance are needed");
    std::string password;
    if (!passwordFile.empty()) {
        password = readFile(passwordFile);
        while (!password.empty() && (password.back() == '\n' || password.back() == '\r'))
            password.pop_back();
    } else if (const char* env = std::getenv("VELMORA_PASSWORD")) {
        password = env;
    }
    if (password.empty())
        return usage("no password (--password-file or VELMORA_PASSWORD)");

    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return 2;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    say("SetTimeout(" + std::to_string(static_cast<int>(timeout)) + ") -> " +
        oneLine(mirel::SetTimeout(timeout)));
    say("SetStoreDir(" + store + ", main app) -> " + oneLine(mirel::SetStoreDir(store, true, 0)));
    say("SetConfigFilePath(" + config + ") -> " +
        oneLine(mirel::SetConfigFilePath(config, deviceId)));
    mirel::RegisterNotificationCallback(std::make_shared<notificationPrinter>());

    say("Login(" + account + ", ********, " + instance + ") ...");
    const std::string login = mirel::Login(account, password, instance);
    say("Login -> " + oneLine(login));
    if (codeOf(login) != 200) {
        say("sign-in failed; nothing more to do");
        return 3;
    }
    const auto until = hold > 0 ? std::chrono::steady_clock::now() +
                                      std::chrono::milliseconds(static_cast<long long>(hold * 1000))
                                : std::chrono::steady_clock::time_point::max();
    stopListener listener;
    if (signInOnly) {
        say("signed in; holding");
        bool stopAsked = false, serverInvalid = false;
        while (!stopAsked && std::chrono::steady_clock::now() < until)
            listener.listen(stopAsked, serverInvalid);
        say("Logout -> " + oneLine(mirel::Logout()));
        say("done");
        std::fflush(stdout);
        std::_Exit(0);
    }

    say("LoadVPN ...");
    const std::string reply = mirel::LoadVPN();
    say("LoadVPN -> " + oneLine(reply));
    if (codeOf(reply) != 200) {
        say("the tunnel configuration did not load; logging out");
        say("Logout -> " + oneLine(mirel::Logout()));
        return 4;
    }

    mirel::platform::TunnelManagerOptions options;
    options.command = {helper};
    options.command.insert(options.command.end(), helperArgs.begin(), helperArgs.end());
    // Set by the observer: a tunnel that went down again before the wait below
    // looked still came up.
    static std::atomic<bool> cameUp{false};
    options.observer = [](const TunnelEvent& e) {
        switch (e.kind) {
            case TunnelEvent::Kind::StatusChanged:
                if (e.status == TunnelStatus::Connected) {
                    cameUp = true;
                    say("tunnel connected");
                } else {
                    say(std::string("tunnel ") + mirel::platform::tunnelStatusName(e.status) +
                        (e.code > 0 || e.status == TunnelStatus::Disconnected
                             ? " (reason " + std::to_string(e.code) + ")"
                             : ""));
                }
                break;
            case TunnelEvent::Kind::ProcessStatus:
                say("helper reported process status " + std::to_string(e.code));
                break;
            case TunnelEvent::Kind::Failed:
                say("helper: start failed: " + e.text);
                break;
            case TunnelEvent::Kind::Exited:
                say("helper exited with status " + std::to_string(e.code));
                break;
        }
    };
    bool stopAsked = false;
    std::string startOptions = reply;
    std::unique_ptr<mirel::platform::TunnelManager> manager;
    for (;;) {
        cameUp = false;
        manager = mirel::platform::createTunnelManager(options);
        say("starting the tunnel helper " + helper);
        if (const auto error = manager->start(startOptions); !error.empty()) {
            say("cannot start the helper: " + error);
            say("Logout -> " + oneLine(mirel::Logout()));
            return 5;
        }
        // The helper's own start takes a few seconds (bring-up, status frame).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!cameUp && std::chrono::steady_clock::now() < deadline &&
               !manager->waitForExit(std::chrono::milliseconds(100))) {
        }
        if (!cameUp) {
            manager->stop(1);
            manager->waitForExit(std::chrono::seconds(5));
            say("the tunnel did not come up; logging out");
            say("Logout -> " + oneLine(mirel::Logout()));
            std::fflush(stdout);
            std::_Exit(5);
        }

        // Hold the tunnel until asked to stop, the time is up, the helper ends
        // or the access server is found dead.
        bool serverInvalid = false;
        while (!stopAsked && !serverInvalid && manager->status() == TunnelStatus::Connected &&
               std::chrono::steady_clock::now() < until) {
            listener.listen(stopAsked, serverInvalid);
            for (const auto& line : listener.takeDnsSets()) setDns(*manager, line);
        }
        if (!serverInvalid || stopAsked)
            break;
        say("the access server stopped answering: stopping the tunnel and loading the "
            "configuration again");
        manager->stop(1);
        manager->waitForExit(std::chrono::seconds(5));
        say("LoadVPN ...");
        startOptions = mirel::LoadVPN();
        say("LoadVPN -> " + oneLine(startOptions));
        if (codeOf(startOptions) != 200) {
            say("the configuration did not load again; logging out");
            say("Logout -> " + oneLine(mirel::Logout()));
            std::fflush(stdout);
            std::_Exit(6);
        }
    }
    const bool wasUp = manager->status() == TunnelStatus::Connected;
    say(wasUp ? "stopping the tunnel" : "the tunnel went down by itself");
    manager->stop(1);
    manager->waitForExit(std::chrono::seconds(5));
    say("Logout -> " + oneLine(mirel::Logout()));
    say("done");
    std::fflush(stdout);
    std::_Exit(wasUp ? 0 : 5);
}
