/*
 * Implements the record store over two guarded values, one holding all six record groups and one
 * holding the tunnel parameters. Each per-group read and update goes through two templates that
 * take a pointer to the group's member, so every group shares the records' lock while the tunnel
 * parameters keep their own. updateRecords changes several groups in one lock hold, and
 * withTunInfo lets a reader work on the tunnel parameters without copying them.
 */
#include "mirel/model/record_book.h"

#include <utility>

#include "mirel/base/util.h"

namespace mirel {

// The lock is held only while the selected group is copied into a local value, so the caller's
// copy is unaffected by later updates.
template <typename Group>
Group recordBook::copyOf(Group agentRecords::*group) const {
    Group copy;
    records_.read([&](const agentRecords& all) { copy = all.*group; });
    return copy;
}

// The member pointer picks the group, for example &agentRecords::network, so change sees only that
// group while the records' lock is held.
template <typename Group>
void recordBook::changeGroup(Group agentRecords::*group,
                             const std::function<void(Group&)>& change) {
    records_.update([&](agentRecords& all) { change(all.*group); });
}

userInfoGroup recordBook::userInfo() const {
    return copyOf(&agentRecords::user);
}
void recordBook::updateUserInfo(const std::function<void(userInfoGroup&)>& change) {
    changeGroup(&agentRecords::user, change);
}
deviceInfoGroup recordBook::deviceInfo() const {
    return copyOf(&agentRecords::device);
}
void recordBook::updateDeviceInfo(const std::function<void(deviceInfoGroup&)>& change) {
    changeGroup(&agentRecords::device, change);
}
networkInfoGroup recordBook::networkInfo() const {
    return copyOf(&agentRecords::network);
}
void recordBook::updateNetworkInfo(const std::function<void(networkInfoGroup&)>& change) {
    changeGroup(&agentRecords::network, change);
}
latestInfoGroup recordBook::latestInfo() const {
    return copyOf(&agentRecords::latest);
}
void recordBook::updateLatestInfo(const std::function<void(latestInfoGroup&)>& change) {
    changeGroup(&agentRecords::latest, change);
}
logInfoGroup recordBook::logInfo() const {
    return copyOf(&agentRecords::log);
}
void recordBook::updateLogInfo(const std::function<void(logInfoGroup&)>& change) {
    changeGroup(&agentRecords::log, change);
}
controllerTlsSettings recordBook::controllerTls() const {
    return copyOf(&agentRecords::controllerTls);
}

void recordBook::addExcludedServer(const std::string& address, bool deduplicate) {
    updateNetworkInfo([&](networkInfoGroup& network) {
        auto& list = network.excludedServers;
        // With deduplicate, the list is moved into appendDeduplicateElement and the result is
        // assigned back. Without it, an address already listed is appended again.
        if (deduplicate)
            list = appendDeduplicateElement(std::move(list), address);
        else
            list.push_back(address);
    });
}

void recordBook::updateRecords(const std::function<void(agentRecords&)>& change) {
    records_.update(change);
}

tunnelInfo recordBook::tunInfo() const {
    return tunnel_.get();
}
void recordBook::updateTunInfo(const std::function<void(tunnelInfo&)>& change) {
    tunnel_.update(change);
}
void recordBook::withTunInfo(const std::function<void(const tunnelInfo&)>& read) const {
    tunnel_.read(read);
}

}  // namespace mirel
