#pragma once

#include <string>

#include "mirel/model/fsm.h"

namespace mirel {

// What the outer machine's actions need of the controller connection and its
// inner machine. The implementation owns the inner machine, the TLS connection
// and the connection's tasks; it reaches the agent only through the narrow
// interfaces given to its factory (recordStore, outerEventSink, callResults,
// agentQueues, backgroundTasks, redirectHandler, the cloud holders).
//
// What the implementation calls on the agent where the agent's other parts meet:
// - "CommonAction(EnableLoadVPN)": the agent's updateTunnelInfo() first (the
//   tunnel parameters go to the helper over the loopback link), then fire
//   "OuterEvent(LoadVPNSuccess)", then put 200 on codeChannel when the running
//   operation is LoadVPN. The load action issues the link token afterwards.
// - Every credentials reply with code 200: kestoClient().updateBasicInfo (sn,
//   mirelId, username, id, key, token), then kestoClient().start() (an error is
//   logged and becomes notification 3); lumoClient().updateInfo (accessId,
//   accessKey, token), then lumoClient().initAsync(lumoClient().info(), onFailed)
//   where onFailed logs "Warning: cannot init lumo service -- %s" at level 1 and
//   queues notification 2.
// - "CommonAction(EnableLogin)": backgroundTasks::spawnTask("recordLoginInfo", ...)
//   running kestoClient().recordLoginInfo() (not counted among the connection's
//   tasks), then the connection's upload task `continuousUploadKesto`: every
//   1800 s (a connection setting), after the stop-signal checks, skip the tick
//   while !kestoClient().hasClient(); otherwise log "Goroutine:
//   continuousUploadKesto upload kesto client period" (info) and call
//   uploadLogFile(kestoClient(), logInfo().sdkLogFilePath, "sdk") and then
//   uploadLogFile(kestoClient(), logInfo().appLogFilePath, "app")
//   (mirel/shipping/log_upload.h), which ship, clean and write the step lines.
// - The agent's shutdown (process end) stops the object-storage client; the
//   connection needs nothing further for it.
//
// Thread-safety: every method may be called from any thread, concurrently.
class controllerLink {
  public:
    virtual ~controllerLink() = default;
    // Fires `event` ("InnerEvent(TryConnect)", "InnerEvent(TryDnsConfig)",
    // "InnerEvent(Failed)" with an int64 code, "InnerEvent(Redirect)") on the inner
    // machine, synchronously on the caller's thread, and returns its answer.
    virtual std::string triggerInner(const std::string& event, const fsmArgs& args) = 0;
    // The inner machine's current state name, for logs and tests.
    virtual std::string innerState() const = 0;
    // Sends the logout request. Error text, empty when it was sent.
    virtual std::string sendLogout() = 0;
    // Sends the password change; the reply's code reaches the agent's result channel.
    // Error text, empty when it was sent.
    virtual std::string sendModifyPassword(const std::string& account,
                                           const std::string& oldPassword,
                                           const std::string& newPassword) = 0;
    // Sends the check-for-update request; the reply's code reaches the result channel.
    virtual std::string sendCheckForUpdate(const std::string& version) = 0;
    // Ends the controller connection and returns once all its tasks have ended.
    // Never called on one of the connection's own tasks.
    virtual void closeConnection() = 0;
};

}  // namespace mirel
