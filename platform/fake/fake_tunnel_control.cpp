/*
 * Test doubles that succeed unless a test has set an error string, and append each request to
 * their own `calls` list so a test can check the order. The store keeps configurations in `saved`,
 * keyed by identifier. The connection reports its status only while a configuration is loaded and
 * passes events to the observer. The DNS backend keeps server lists in a map, and its
 * capture/restore pair round-trips them as space-separated text through readServers and
 * writeServers.
 */
#include "platform/fake/fake_tunnel_control.h"

#include <algorithm>
#include <sstream>

namespace mirel::platform {

namespace {
// Joins with single spaces, so {"set", "en0"} gives "set en0". An empty vector gives "".
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}
}  // namespace

std::string FakeConfigurationStore::loadAll(std::vector<TunnelConfiguration>& out) {
    calls.push_back("loadAll");
    if (!loadAllError.empty())
        return loadAllError;
    out = saved;
    return {};
}

std::string FakeConfigurationStore::load(TunnelConfiguration& configuration) {
    calls.push_back("load " + configuration.identifier);
    if (!loadError.empty())
        return loadError;
    // A later duplicate identifier overwrites an earlier one. With no match, or an empty
    // identifier, the argument is left as it was and the call still succeeds.
    for (const auto& c : saved)
        if (!configuration.identifier.empty() && c.identifier == configuration.identifier)
            configuration = c;
    return {};
}

std::string FakeConfigurationStore::save(TunnelConfiguration& configuration) {
    // Logged before an identifier is assigned, so the entry uses the description.
    calls.push_back("save " + configuration.localizedDescription);
    if (!saveError.empty())
        return saveError;
    if (configuration.identifier.empty())
        configuration.identifier = "config-" + std::to_string(nextIdentifier++);
    for (auto& c : saved)
        if (c.identifier == configuration.identifier) {
            c = configuration;
            return {};
        }
    saved.push_back(configuration);
    return {};
}

std::string FakeConfigurationStore::remove(const TunnelConfiguration& configuration) {
    calls.push_back("remove " + configuration.identifier);
    if (!removeError.empty())
        return removeError;
    // Removing an identifier that is not saved still succeeds.
    std::erase_if(saved, [&](const auto& c) { return c.identifier == configuration.identifier; });
    return {};
}

bool FakeConfigurationStore::isEnabled(const std::string&) {
    return enabled;
}

void FakeTunnelConnection::setConfigurationLoaded(bool isLoaded) {
    calls.push_back(isLoaded ? "attach" : "detach");
    loaded = isLoaded;
}

std::string FakeTunnelConnection::startTunnel(const std::string& options) {
    calls.push_back("start");
    if (!startError.empty())
        return startError;
    startedWith.push_back(options);
    // status() shows Connecting only after setConfigurationLoaded(true).
    current = TunnelStatus::Connecting;
    return {};
}

void FakeTunnelConnection::stopTunnel() {
    calls.push_back("stop");
    ++stops;
}

std::optional<std::string> FakeTunnelConnection::request(const std::string& line,
                                                         std::chrono::milliseconds) {
    requests.push_back(line);
    // The request is logged even when no answerer is set and nullopt is returned.
    if (!answer)
        return std::nullopt;
    return answer(line);
}

void FakeTunnelConnection::removeEarlierRun() {
    calls.push_back("removeEarlierRun");
    earlierRun = false;
}

void FakeTunnelConnection::deliver(TunnelStatus status, int code) {
    // Set before notifying, so an observer calling status() sees the new value.
    current = status;
    deliverEvent({TunnelEvent::Kind::StatusChanged, status, code, {}});
}

void FakeTunnelConnection::deliverEvent(const TunnelEvent& event) {
    if (observer)
        observer(event);
}

std::vector<std::string> FakeDnsBackend::activeServices() {
    calls.push_back("services");
    return active;
}

std::string FakeDnsBackend::readServers(const std::string& service, std::vector<std::string>& out) {
    calls.push_back("get " + service);
    const auto it = servers.find(service);
    if (it == servers.end())
        return "no service " + service;
    out = it->second;
    return {};
}

std::string FakeDnsBackend::writeServers(const std::string& service,
                                         const std::vector<std::string>& list) {
    calls.push_back(joined({"set", service}) + (list.empty() ? "" : " " + joined(list)));
    // A refused write is still logged but leaves `servers` untouched.
    if (std::find(failingWrites.begin(), failingWrites.end(), service) != failingWrites.end())
        return "refused by the fake";
    servers[service] = list;
    return {};
}

std::string FakeDnsBackend::restoreServers(const std::string& service,
                                           const std::vector<std::string>& saved) {
    calls.push_back("restore " + service);
    if (std::find(failingWrites.begin(), failingWrites.end(), service) != failingWrites.end())
        return "refused by the fake";
    servers[service] = saved;
    return {};
}

std::string FakeDnsBackend::captureState(const std::string& service, std::string& state) {
    std::vector<std::string> list;
    // Failures and the logged "get" call come from readServers.
    if (auto why = readServers(service, list); !why.empty())
        return why;
    state = joined(list);
    return {};
}

std::string FakeDnsBackend::restoreState(const std::string& service, const std::string& state) {
    std::vector<std::string> list;
    std::istringstream words(state);
    // Goes through writeServers, so the call logs "set …" and obeys failingWrites. Empty state
    // writes an empty list.
    for (std::string w; words >> w;) list.push_back(w);
    return writeServers(service, list);
}

}  // namespace mirel::platform
