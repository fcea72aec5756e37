#pragma once

// The controller link's class, shared by its two source files: the inner
// machine with its actions (agent_controller_link.cpp) and the message
// handlers (controller_handlers.cpp). Not for use outside mirel/controller.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "mirel/base/strand.h"
#include "mirel/controller/agent_controller_link.h"
#include "mirel/controller/connection_task_hooks.h"
#include "mirel/controller/controller_connection.h"
#include "mirel/controller/controller_records.h"
#include "mirel/controller/controller_requests.h"
#include "mirel/controller/controller_sink.h"
#include "mirel/model/controller_link.h"
#include "mirel/model/fsm.h"

namespace mirel {

// Counts the link's background work in and out, so the link's destructor can
// wait for it; once closed it admits nothing. Shared with every task and with
// the connection's sink, which may outlive the link. Thread-safe.
class taskGate {
  public:
    bool enter();
    void leave();
    // Refuses new entries and waits until every admitted one has left.
    // REQUIRES: not called from inside the gate.
    void closeAndWait();
    bool closed() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    bool closed_ = false;
    int active_ = 0;
};

class agentControllerLink final : public controllerLink {
  public:
    agentControllerLink(controllerLinkAgent agent, controllerLinkSettings settings);
    ~agentControllerLink() override;

    // ---- controllerLink ----
    std::string triggerInner(const std::string& event, const fsmArgs& args) override;
    std::string innerState() const override { return innerFM_.state(); }
    std::string sendLogout() override;
    std::string sendModifyPassword(const std::string& account, const std::string& oldPassword,
                                   const std::string& newPassword) override;
    std::string sendCheckForUpdate(const std::string& version) override;
    void closeConnection() override;

    // ---- connection events (through the bridge, inside the gate) ----
    void receiveBindResp(const std::shared_ptr<ControllerConnection>& conn,
                         const std::string& message);
    void receiveServerRequest(const std::shared_ptr<ControllerConnection>& conn,
                              const std::string& message);
    void receiveServerResponse(const std::shared_ptr<ControllerConnection>& conn,
                               const std::string& message);
    void receiveUnknownMessage(const std::string& message);
    void connectionFailed(const std::shared_ptr<ControllerConnection>& conn, std::int64_t code);

    // ---- periodic tasks (through the bridge) ----
    std::string heartBeat(ControllerConnection& conn);
    std::string requestStsInfo(ControllerConnection& conn);
    std::string requestPullCipherSpec(ControllerConnection& conn);
    void uploadLogFiles();

  private:
    class bridge;

    // Fires `event` on the link's event strand: background events are applied
    // one at a time, in the order fired. With `from`, the event is dropped
    // unless `from` is still the current connection when it runs.
    void fire(std::shared_ptr<ControllerConnection> from, std::string event, fsmArgs args = {});
    // The machine's trigger after the current-connection check; the action runs
    // without any lock of the link held.
    std::string triggerFrom(const std::shared_ptr<ControllerConnection>& from,
                            const std::string& event, const fsmArgs& args);
    std::shared_ptr<ControllerConnection> current() const;
    // Holds a stopped connection (its socket open) until a new one replaces it.
    void keepUntilReplaced(std::shared_ptr<ControllerConnection> conn);
    // Makes `conn` stop being the current connection; false when it was not.
    bool retire(const std::shared_ptr<ControllerConnection>& conn);

    // Inner actions.
    // The machine learns of failures through later events: every action it
    // runs answers success, and an event out of place is ignored.
    std::string performAction(const std::string& action, const fsmArgs& args);
    std::string refuseEvent(const std::string& state, const std::string& event);
    void runAction(const std::string& action, const fsmArgs& args);
    void actionConnect();
    void actionOnline();
    void actionVersion();
    void actionSts();
    void actionEnableLogin();
    void actionDnsConfig();
    void actionAgwList();
    void actionReportAgw(const fsmArgs& args);
    void actionEnableLoadVPN();
    void actionFailed(std::int64_t code);
    void actionGetConfigFailed(std::int64_t code);

    // Response handlers.
    void receiveGetStsInfoResponse(const std::shared_ptr<ControllerConnection>& conn,
                                   const responseContent& content);
    void receivePullCipherSpecResponse(const responseContent& content);
    void receiveCheckForUpdateResponse(const responseContent& content);
    void receiveGetClientConfigResponse(const std::shared_ptr<ControllerConnection>& conn,
                                        const responseContent& content);
    void receiveConnectVPNServerResponse(const std::shared_ptr<ControllerConnection>& conn,
                                         const responseContent& content);
    void receiveReportBoxVersionResponse(const std::shared_ptr<ControllerConnection>& conn,
                                         const responseContent& content);
    void receiveGetAccessServersResponse(const std::shared_ptr<ControllerConnection>& conn,
                                         const responseContent& content);
    void receiveModifyVpnUserPasswordResponse(const responseContent& content);

    // Request handlers.
    void receiveResetRequest(const std::shared_ptr<ControllerConnection>& conn,
                             const serverRequestContent& content, std::uint32_t sequence);
    void receiveRenegotiateVpnConnectionRequest(const std::shared_ptr<ControllerConnection>& conn,
                                                const serverRequestContent& content,
                                                std::uint32_t sequence);
    void receiveUpdateUserConfigRequest(const std::shared_ptr<ControllerConnection>& conn,
                                        const serverRequestContent& content,
                                        std::uint32_t sequence);
    void receiveConfigApplicationClientRequest(const std::shared_ptr<ControllerConnection>& conn,
                                               const serverRequestContent& content,
                                               std::uint32_t sequence);
    void receiveUpdateCipherSpecRequest(const std::shared_ptr<ControllerConnection>& conn,
                                        const serverRequestContent& content,
                                        std::uint32_t sequence);
    void receiveSetZantiVpnConfigRequest(const std::shared_ptr<ControllerConnection>& conn,
                                         const serverRequestContent& content,
                                         std::uint32_t sequence);
    void receiveConfigRouteEntriesRequest(const std::shared_ptr<ControllerConnection>& conn,
                                          const serverRequestContent& content,
                                          std::uint32_t sequence);

    // Queues the notification of `code`. `from`: the connection whose message
    // raised it; the notification belongs to the sign-in session that connection
    // was made in and is dropped once `from` is no longer the current connection
    // (a Logout or a later sign-in closed it). Null: raised by the link itself,
    // for the session running now. While the queue is full a task of its own
    // waits for room (but not past the link's end nor past the session's).
    void notify(const std::shared_ptr<ControllerConnection>& from, std::int64_t code);
    deviceRecord device() const;
    userRecord user() const;

    const controllerLinkAgent agent_;
    const controllerLinkSettings settings_;
    const std::shared_ptr<taskGate> gate_;
    std::shared_ptr<bridge> bridge_;
    controllerRequests requests_;

    std::mutex eventMutex_;         // an event's connection check against retire()
    std::mutex stopMutex_;          // held by the failure path; a new connection waits for it
    Strand events_{"inner event"};  // events fired as background tasks, in order
    mutable std::mutex connMutex_;
    std::shared_ptr<ControllerConnection> conn_;  // guarded by connMutex_
    std::uint64_t connSession_ = 0;  // the notification session conn_ was made in; connMutex_
    std::shared_ptr<ControllerConnection> stopped_;  // the last one stopped; guarded by connMutex_

    fsmForwarder<agentControllerLink> delegate_{*this, &agentControllerLink::performAction,
                                                &agentControllerLink::refuseEvent};
    fsmMachine innerFM_;
};

}  // namespace mirel
