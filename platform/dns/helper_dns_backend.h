#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/dns/dns_backend.h"

namespace mirel::platform {

// The desktop program's DNS backend: it stays unprivileged and has the running
// tunnel helper read and change the servers, in the DNS lines of the helper's
// protocol (platform/dns/dns_request_line.h). Names and servers are checked
// before anything is sent: a service that is not one plain word, or a server
// that is not an IP literal, is refused here and never reaches the helper.
//
// A restore that the helper cannot take (it has stopped or died) runs the
// helper's restore-only mode, which puts back what the helper had kept.
// Not thread-safe: the owner's thread only.
class HelperDnsBackend final : public DnsBackend {
  public:
    // Sends one request line and returns the answer line; std::nullopt when no
    // helper takes requests or none answered in time.
    using Requester = std::function<std::optional<std::string>(const std::string& line)>;
    // Runs the helper's restore-only mode; empty on success, else why.
    using RestoreRunner = std::function<std::string()>;

    HelperDnsBackend(Requester request, RestoreRunner restoreOnly);

    std::vector<std::string> activeServices() override;
    std::string readServers(const std::string& service, std::vector<std::string>& servers) override;
    std::string writeServers(const std::string& service,
                             const std::vector<std::string>& servers) override;
    std::string restoreServers(const std::string& service,
                               const std::vector<std::string>& saved) override;

  private:
    Requester request_;
    RestoreRunner restoreOnly_;
};

// Runs `argv` (no shell) with its standard input and output on /dev/null and
// waits for it, at most `timeout` (then SIGKILL). Empty when it exited 0, else why.
std::string runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

}  // namespace mirel::platform
