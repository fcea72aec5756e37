#pragma once

#include <functional>
#include <string>

#include "mirel/model/agent_records.h"
#include "mirel/model/tunnel_info.h"

namespace mirel {

// The agent's records, shared by the outer machine's actions, the controller
// link and the tunnel-quality reporter. Reads return copies; an update runs
// `change` on the record in place under the store's lock, so `change` must not
// call back into the store.
//
// Thread-safety: every method may be called from any thread, concurrently.
class recordStore {
  public:
    virtual ~recordStore() = default;

    virtual userInfoGroup userInfo() const = 0;
    virtual void updateUserInfo(const std::function<void(userInfoGroup&)>& change) = 0;
    virtual deviceInfoGroup deviceInfo() const = 0;
    virtual void updateDeviceInfo(const std::function<void(deviceInfoGroup&)>& change) = 0;
    virtual networkInfoGroup networkInfo() const = 0;
    virtual void updateNetworkInfo(const std::function<void(networkInfoGroup&)>& change) = 0;
    // Appends to the excluded servers; with `deduplicate`, only when not listed yet.
    virtual void addExcludedServer(const std::string& address, bool deduplicate) = 0;
    virtual latestInfoGroup latestInfo() const = 0;
    virtual void updateLatestInfo(const std::function<void(latestInfoGroup&)>& change) = 0;
    virtual logInfoGroup logInfo() const = 0;
    virtual void updateLogInfo(const std::function<void(logInfoGroup&)>& change) = 0;
    // Set by the configuration file only.
    virtual controllerTlsSettings controllerTls() const = 0;
    // The tunnel parameters, under the tunnel lock (not the records' lock).
    virtual tunnelInfo tunInfo() const = 0;
    virtual void updateTunInfo(const std::function<void(tunnelInfo&)>& change) = 0;
};

}  // namespace mirel
