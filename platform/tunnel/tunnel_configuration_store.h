#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mirel::platform {

// One saved tunnel configuration, in place of a record of the system's VPN
// preferences. `identifier` is given by the store when the record is first saved.
struct TunnelConfiguration {
    std::string identifier;
    std::string localizedDescription;
    std::string providerBundleIdentifier;
    std::map<std::string, std::string> providerConfiguration;
    std::string serverAddress;
    bool enabled = false;

    bool operator==(const TunnelConfiguration&) const = default;
};

// The program's saved tunnel configurations (in place of the system's VPN
// preferences). Every operation returns an empty text on success and a reason
// otherwise; on failure the out-parameters are unchanged. Not thread-safe.
class TunnelConfigurationStore {
  public:
    virtual ~TunnelConfigurationStore() = default;

    // Every saved configuration, in the order they were first saved.
    [[nodiscard]] virtual std::string loadAll(std::vector<TunnelConfiguration>& out) = 0;
    // Reloads `configuration` from the store by its identifier. A configuration
    // never saved (no identifier) loads as it is.
    [[nodiscard]] virtual std::string load(TunnelConfiguration& configuration) = 0;
    // Saves `configuration`, giving it an identifier when it has none.
    [[nodiscard]] virtual std::string save(TunnelConfiguration& configuration) = 0;
    // Removes the saved configuration with that identifier.
    [[nodiscard]] virtual std::string remove(const TunnelConfiguration& configuration) = 0;
    // Whether tunnels may run at all (the system's shared VPN switch): false
    // only when a saved configuration of `description` exists and is disabled.
    virtual bool isEnabled(const std::string& description) = 0;
};

// The Linux store: one JSON file (owner-only, replaced atomically) at `path`,
// usually $XDG_CONFIG_HOME/<program>/tunnel-configurations.json.
std::unique_ptr<TunnelConfigurationStore> createFileConfigurationStore(std::string path);

// $XDG_CONFIG_HOME (or ~/.config) / `program` / tunnel-configurations.json.
std::string defaultConfigurationStorePath(const std::string& program);

}  // namespace mirel::platform
