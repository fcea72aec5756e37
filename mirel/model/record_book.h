#pragma once

#include <functional>
#include <string>

#include "mirel/base/guarded.h"
#include "mirel/model/agent_records.h"
#include "mirel/model/record_store.h"
#include "mirel/model/tunnel_info.h"

namespace mirel {

// The six record groups of one agent, changed together where one change spans
// several (a configuration file, a controller redirect).
struct agentRecords {
    userInfoGroup user;
    deviceInfoGroup device;
    networkInfoGroup network;
    latestInfoGroup latest;
    logInfoGroup log;
    controllerTlsSettings controllerTls;
};

// The agent's records: the six groups under one lock, the tunnel parameters
// under a lock of their own (the data plane's key-table build holds it while
// the controller link changes the user records). The agent owns the book; the
// wiring hands it to the parts that read or change the records.
//
// Thread-safety: every method may be called from any thread, concurrently. A
// `change` or `read` function runs under the lock of what it is given and must
// not call back into the book.
class recordBook final : public recordStore {
  public:
    userInfoGroup userInfo() const override;
    void updateUserInfo(const std::function<void(userInfoGroup&)>& change) override;
    deviceInfoGroup deviceInfo() const override;
    void updateDeviceInfo(const std::function<void(deviceInfoGroup&)>& change) override;
    networkInfoGroup networkInfo() const override;
    void updateNetworkInfo(const std::function<void(networkInfoGroup&)>& change) override;
    void addExcludedServer(const std::string& address, bool deduplicate) override;
    latestInfoGroup latestInfo() const override;
    void updateLatestInfo(const std::function<void(latestInfoGroup&)>& change) override;
    logInfoGroup logInfo() const override;
    void updateLogInfo(const std::function<void(logInfoGroup&)>& change) override;
    controllerTlsSettings controllerTls() const override;
    tunnelInfo tunInfo() const override;
    void updateTunInfo(const std::function<void(tunnelInfo&)>& change) override;

    // Changes several groups at once: a reader sees all of the change or none of it.
    void updateRecords(const std::function<void(agentRecords&)>& change);
    // Runs `read` with the tunnel lock held (the data plane's key-table build).
    void withTunInfo(const std::function<void(const tunnelInfo&)>& read) const;

  private:
    template <typename Group>
    Group copyOf(Group agentRecords::*group) const;
    template <typename Group>
    void changeGroup(Group agentRecords::*group, const std::function<void(Group&)>& change);

    Guarded<agentRecords> records_;
    Guarded<tunnelInfo> tunnel_;
};

}  // namespace mirel
