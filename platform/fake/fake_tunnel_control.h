#pragma once

// Fakes of the tunnel-control layers (configuration store, tunnel connection,
// helper activation, DNS backend) for tests: each does what the test set and
// records what it was asked, in order, in `calls`.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dns/dns_backend.h"
#include "platform/tunnel/helper_activation.h"
#include "platform/tunnel/tunnel_configuration_store.h"
#include "platform/tunnel/tunnel_connection.h"

namespace mirel::platform {

class FakeConfigurationStore final : public TunnelConfigurationStore {
  public:
    std::string loadAll(std::vector<TunnelConfiguration>& out) override;
    std::string load(TunnelConfiguration& configuration) override;
    std::string save(TunnelConfiguration& configuration) override;
    std::string remove(const TunnelConfiguration& configuration) override;
    bool isEnabled(const std::string& description) override;

    std::vector<TunnelConfiguration> saved;
    // Non-empty: that operation fails with this reason.
    std::string loadAllError, loadError, saveError, removeError;
    bool enabled = true;
    std::vector<std::string> calls;
    int nextIdentifier = 1;
};

class FakeTunnelConnection final : public TunnelConnection {
  public:
    TunnelStatus status() const override { return loaded ? current : TunnelStatus::Invalid; }
    void setConfigurationLoaded(bool isLoaded) override;
    void setObserver(Observer o) override { observer = std::move(o); }
    std::string startTunnel(const std::string& options) override;
    void stopTunnel() override;
    std::optional<std::string> request(const std::string& line,
                                       std::chrono::milliseconds timeout) override;
    bool earlierRunActive() const override { return earlierRun; }
    void removeEarlierRun() override;

    // Delivers a status change as the real connection does on the owner's thread.
    void deliver(TunnelStatus status, int code = 0);
    // Delivers a process status or an exit.
    void deliverEvent(const TunnelEvent& event);

    bool loaded = false;
    TunnelStatus current = TunnelStatus::Disconnected;
    std::string startError;
    std::vector<std::string> startedWith;
    int stops = 0;
    bool earlierRun = false;
    // Answers request lines; empty: no helper takes requests.
    std::function<std::optional<std::string>(const std::string&)> answer;
    std::vector<std::string> requests;
    std::vector<std::string> calls;
    Observer observer;
};

class FakeHelperActivator final : public HelperActivator {
  public:
    ActivationOutcome activate() override {
        ++activations;
        return outcome;
    }
    ActivationOutcome outcome{ActivationResult::Completed, "/usr/bin/VelmoraTunnel", {}, {}};
    int activations = 0;
};

// DNS services in memory. A service missing from `servers` cannot be read.
class FakeDnsBackend final : public SystemDnsBackend {
  public:
    std::string name() const override { return "fake"; }
    std::vector<std::string> activeServices() override;
    std::string readServers(const std::string& service, std::vector<std::string>& out) override;
    std::string writeServers(const std::string& service,
                             const std::vector<std::string>& list) override;
    std::string restoreServers(const std::string& service,
                               const std::vector<std::string>& saved) override;
    std::string captureState(const std::string& service, std::string& state) override;
    std::string restoreState(const std::string& service, const std::string& state) override;

    std::vector<std::string> active;
    std::map<std::string, std::vector<std::string>> servers;
    // Services whose writes fail.
    std::vector<std::string> failingWrites;
    std::vector<std::string> calls;
};

}  // namespace mirel::platform
