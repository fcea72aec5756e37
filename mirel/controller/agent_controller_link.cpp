/*
 * Drives the agent's link to the controller. A state machine (innerFM_) turns events into actions
 * that dial the TLS connection, send the sign-in and configuration requests, start the
 * connection's periodic tasks and report results to waiting calls and the notification queue.
 * Events from connections and from actions are posted in order through fire() and run through
 * triggerFrom(), which drops the events of a connection that is no longer current. One taskGate is
 * shared by the bridge and by every posted or spawned task, so the destructor can refuse new work
 * and wait out running work. conn_ and the stopped connection are guarded by connMutex_;
 * stopMutex_ orders a connection's stop against the next connect and against the sign-in.
 */
#include "mirel/controller/agent_controller_link.h"

#include <system_error>

#include "mirel/base/logger.h"
#include "mirel/base/spawn.h"
#include "mirel/controller/controller_link_impl.h"
#include "mirel/controller/inner_machine.h"
#include "mirel/controller/tls_connection.h"
#include "mirel/model/api_response.h"
#include "mirel/probe/probe.h"

namespace mirel {

// ---------------------------------------------------------------- gate

bool taskGate::enter() {
    // Entry is refused once closeAndWait has run, so no task starts touching the link after its
    // teardown has begun; each true return must be paired with one leave(), which gatePass
    // provides.
    std::lock_guard lock(mutex_);
    if (closed_)
        return false;
    ++active_;
    return true;
}

void taskGate::leave() {
    std::lock_guard lock(mutex_);
    // Only the drop to zero wakes closeAndWait, whose predicate rechecks the count under the same
    // mutex.
    if (--active_ == 0)
        idle_.notify_all();
}

void taskGate::closeAndWait() {
    std::unique_lock lock(mutex_);
    // The flag is set before waiting, so from here enter() fails, active_ can only fall, and the
    // wait ends once every task inside has left. A task inside the gate that called this would
    // wait on itself.
    closed_ = true;
    idle_.wait(lock, [this] { return active_ == 0; });
}

bool taskGate::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

namespace {

// Leaves the gate at scope end.
struct gatePass {
    // Built only after a successful enter(), so its destructor balances exactly one entry, even
    // when the wrapped call throws.
    taskGate& gate;
    ~gatePass() { gate.leave(); }
};

}  // namespace

// What the connection and its tasks hold: forwards to the link while the link
// lives, and does nothing once the link has closed its gate.
class agentControllerLink::bridge final : public controllerMessageSink, public connectionTaskHooks {
  public:
    // link_ is a plain reference; each forwarded call below first enters gate_, which the link's
    // destructor closes and drains before its members go away.
    bridge(agentControllerLink& link, std::shared_ptr<taskGate> gate)
        : link_(link), gate_(std::move(gate)) {}

    void receiveBindResp(const std::shared_ptr<ControllerConnection>& conn,
                         const std::string& message) override {
        // run() calls the lambda before it returns, so capturing conn and message by reference
        // needs no copies.
        run([&] { link_.receiveBindResp(conn, message); });
    }
    void receiveServerRequest(const std::shared_ptr<ControllerConnection>& conn,
                              const std::string& message) override {
        run([&] { link_.receiveServerRequest(conn, message); });
    }
    void receiveServerResponse(const std::shared_ptr<ControllerConnection>& conn,
                               const std::string& message) override {
        run([&] { link_.receiveServerResponse(conn, message); });
    }
    void receiveUnknownMessage(const std::shared_ptr<ControllerConnection>&,
                               const std::string& message) override {
        run([&] { link_.receiveUnknownMessage(message); });
    }
    void connectionFailed(const std::shared_ptr<ControllerConnection>& conn,
                          std::int64_t code) override {
        run([&] { link_.connectionFailed(conn, code); });
    }

    std::string heartBeat(ControllerConnection& conn) override {
        return request([&] { return link_.heartBeat(conn); });
    }
    std::string requestStsInfo(ControllerConnection& conn) override {
        return request([&] { return link_.requestStsInfo(conn); });
    }
    std::string requestPullCipherSpec(ControllerConnection& conn) override {
        return request([&] { return link_.requestPullCipherSpec(conn); });
    }
    void uploadLogFiles() override { link_.uploadLogFiles(); }

  private:
    template <typename Fn>
    void run(Fn&& fn) {
        if (!gate_->enter())
            return;
        gatePass pass{*gate_};
        fn();
    }
    template <typename Fn>
    std::string request(Fn&& fn) {
        // When the gate is closed, a periodic task gets this non-empty error text instead of a
        // call into the link.
        if (!gate_->enter())
            return "controller link is closing";
        gatePass pass{*gate_};
        return fn();
    }

    agentControllerLink& link_;
    const std::shared_ptr<taskGate> gate_;
};

// Hands out the link behind the controllerLink interface.
std::unique_ptr<controllerLink> makeControllerLink(controllerLinkAgent agent,
                                                   controllerLinkSettings settings) {
    return std::make_unique<agentControllerLink>(agent, std::move(settings));
}

// The bridge receives the same gate that the destructor closes, and requests_ takes its id from
// the stored settings.
agentControllerLink::agentControllerLink(controllerLinkAgent agent, controllerLinkSettings settings)
    : agent_(agent),
      settings_(std::move(settings)),
      gate_(std::make_shared<taskGate>()),
      bridge_(std::make_shared<bridge>(*this, gate_)),
      requests_(settings_.requestId),
      innerFM_(std::string(kInnerInitialState), innerTransitions(), delegate_) {}

agentControllerLink::~agentControllerLink() {
    // Stop the current connection first: its tasks may be inside the gate.
    closeTlsConnection(current());
    // Once this returns, no bridge call, fired event or notification task is inside the link.
    // conn_ is read again afterwards because an event that ran before the close may have installed
    // a new connection.
    gate_->closeAndWait();
    std::shared_ptr<ControllerConnection> last;
    {
        std::lock_guard lock(connMutex_);
        last = std::move(conn_);
    }
    closeTlsConnection(last);
}

// ---------------------------------------------------------------- events

std::shared_ptr<ControllerConnection> agentControllerLink::current() const {
    std::lock_guard lock(connMutex_);
    return conn_;
}

// eventMutex_ is taken before connMutex_, the order triggerFrom also uses through current(). An
// event of conn is therefore either checked before the retire or dropped after it. Returns false
// for null or for a connection already replaced.
bool agentControllerLink::retire(const std::shared_ptr<ControllerConnection>& conn) {
    std::lock_guard events(eventMutex_);
    std::lock_guard lock(connMutex_);
    if (!conn || conn_ != conn)
        return false;
    conn_.reset();
    return true;
}

std::string agentControllerLink::triggerFrom(const std::shared_ptr<ControllerConnection>& from,
                                             const std::string& event, const fsmArgs& args) {
    {
        std::lock_guard events(eventMutex_);
        // A null `from` marks an internal event, which always passes; a connection's event passes
        // only while that connection is conn_. Example: a Failed event from connection A that
        // arrives after actionConnect installed B is logged and answered "Ignore".
        if (from && from != current()) {
            logMessagef(LogDebug, "Agent: %s of a closed controller connection dropped",
                        event.c_str());
            return "Ignore";
        }
    }
    // No lock of ours is held while the action runs: a failure path that waits
    // for the connection's tasks never holds up a Logout or a new Login.
    return innerFM_.trigger(event, args);
}

std::string agentControllerLink::triggerInner(const std::string& event, const fsmArgs& args) {
    return triggerFrom(nullptr, event, args);
}

// Posting instead of triggering lets an action raise its next event without re-entering the
// machine while that action is still running. The lambda holds its own copy of the gate pointer,
// so it tests the gate before touching `this`.
void agentControllerLink::fire(std::shared_ptr<ControllerConnection> from, std::string event,
                               fsmArgs args) {
    // In the order fired: the events of one connection follow its messages.
    events_.post([this, gate = gate_, from = std::move(from), event = std::move(event),
                  args = std::move(args)] {
        if (!gate->enter())
            return;
        gatePass pass{*gate};
        triggerFrom(from, event, args);
    });
}

void agentControllerLink::connectionFailed(const std::shared_ptr<ControllerConnection>& conn,
                                           std::int64_t code) {
    // The code travels as int64, one of the types codeArg accepts.
    fire(conn, "InnerEvent(Failed)", {code});
}

void agentControllerLink::closeConnection() {
    std::shared_ptr<ControllerConnection> conn;
    {
        // conn_ is emptied under the lock before the close, so from here on the events and
        // notifications of this connection no longer count as current.
        std::lock_guard lock(connMutex_);
        conn = std::move(conn_);
    }
    closeTlsConnection(conn);
    keepUntilReplaced(std::move(conn));
}

void agentControllerLink::keepUntilReplaced(std::shared_ptr<ControllerConnection> conn) {
    // A null connection leaves whatever stopped_ already holds; otherwise the new one replaces it
    // and releases the link's hold on the older one.
    if (!conn)
        return;
    // A stop neither closes nor shuts down the socket: it stays open until the
    // next connection replaces it or the link ends.
    std::lock_guard lock(connMutex_);
    stopped_ = std::move(conn);
}

// ---------------------------------------------------------------- delegate

std::string agentControllerLink::performAction(const std::string& action, const fsmArgs& args) {
    // The machine always sees a success response; a failing action reports through fired Failed
    // events, not through this return.
    runAction(action, args);
    return generateApiResponseByCode(code::Success);
}

std::string agentControllerLink::refuseEvent(const std::string&, const std::string&) {
    // A refused event gets "Ignore", the same text triggerFrom gives for a dropped one.
    return "Ignore";
}

namespace {

// std::any_cast matches only the exact stored type, so int64, int32 and int are each tried. A
// missing or other-typed first argument is logged and becomes code::UnknownBug.
std::int64_t codeArg(const fsmArgs& args) {
    if (!args.empty()) {
        if (const auto* wide = std::any_cast<std::int64_t>(&args[0]))
            return *wide;
        if (const auto* narrow = std::any_cast<std::int32_t>(&args[0]))
            return *narrow;
        if (const auto* plain = std::any_cast<int>(&args[0]))
            return *plain;
    }
    logMessage(LogError, "FSM: failure event without a code, taken as 55");
    return code::UnknownBug;
}

}  // namespace

// Dispatch by action name. UpdateRoute and DoNothing are taken without work, only Failed,
// GetConfigFailed and ReportAgw read args, and any other name is only logged.
void agentControllerLink::runAction(const std::string& action, const fsmArgs& args) {
    if (action == "InnerAction(Connect)")
        return actionConnect();
    if (action == "InnerAction(Online)")
        return actionOnline();
    if (action == "InnerAction(Version)")
        return actionVersion();
    if (action == "InnerAction(Sts)")
        return actionSts();
    if (action == "CommonAction(EnableLogin)")
        return actionEnableLogin();
    if (action == "InnerAction(DnsConfig)")
        return actionDnsConfig();
    if (action == "InnerAction(AgwList)")
        return actionAgwList();
    if (action == "InnerAction(ReportAgw)")
        return actionReportAgw(args);
    if (action == "CommonAction(EnableLoadVPN)")
        return actionEnableLoadVPN();
    if (action == "InnerAction(Failed)")
        return actionFailed(codeArg(args));
    if (action == "InnerAction(GetConfigFailed)")
        return actionGetConfigFailed(codeArg(args));
    if (action == "InnerAction(UpdateRoute)" || action == "CommonAction(DoNothing)")
        return;
    logMessagef(LogError, "FSM: Unknown action -- %s", action.c_str());
}

deviceRecord agentControllerLink::device() const {
    // Each call reads a fresh snapshot of the records, so a request carries whatever is stored at
    // send time.
    const deviceInfoGroup info = agent_.records.deviceInfo();
    return {info.sn, info.devType, info.boxVersion, info.os};
}

userRecord agentControllerLink::user() const {
    const userInfoGroup info = agent_.records.userInfo();
    return {info.userName, info.password, info.cloudBoxId};
}

namespace {

void logLoggedOutNotification(std::int64_t result) {
    logMessagef(LogInfo, "Agent: notification %lld of a logged-out session dropped",
                static_cast<long long>(result));
}

}  // namespace

void agentControllerLink::notify(const std::shared_ptr<ControllerConnection>& from,
                                 std::int64_t result) {
    notificationQueue& queue = agent_.queues.notificationChannel();
    std::uint64_t session = 0;
    {
        std::lock_guard lock(connMutex_);
        // A notification from a replaced or closed connection is dropped; a null `from` is the
        // link's own.
        if (from && from != conn_) {
            logMessagef(LogInfo,
                        "Agent: notification %lld of a closed controller connection dropped",
                        static_cast<long long>(result));
            return;
        }
        // A connection's notification carries the queue session that was current when that
        // connection was made, so it is refused if the user session has changed since; an internal
        // one takes the session current now.
        session = from ? connSession_ : queue.session();
    }
    std::string text = generateApiResponseByCode(result);
    if (queue.try_push(session, text))
        return;
    // A failed try_push under a changed session means the session ended, not that the queue is
    // full.
    if (queue.session() != session) {
        logLoggedOutNotification(result);
        return;
    }
    // The queue is full: wait for room on a task of its own, so that no event
    // and no lock waits behind a notification nobody takes. The link's end
    // releases the wait, and so does the end of the session.
    try {
        spawnDetached("notify", [&queue, gate = gate_, result, session, text = std::move(text)] {
            // The task holds the gate, so the link's destructor waits for it. After each 200 ms
            // wait it re-checks the session, the gate and the queue, so after a close it ends
            // within about one such round.
            if (!gate->enter())
                return;
            gatePass pass{*gate};
            while (!queue.push_for(session, text, std::chrono::milliseconds(200))) {
                if (queue.session() != session) {
                    logLoggedOutNotification(result);
                    return;
                }
                if (gate->closed() || queue.closed()) {
                    logMessagef(LogError,
                                "Agent: notification %lld dropped, nobody takes notifications",
                                static_cast<long long>(result));
                    return;
                }
            }
        });
    } catch (const std::system_error& e) {
        logMessage(LogError,
                   "Agent: notification " + std::to_string(result) + " dropped -- " + e.what());
    }
}

// ---------------------------------------------------------------- actions

void agentControllerLink::actionConnect() {
    // A new connection starts only once the stop of the previous one has ended
    // (its outer event applied, its code delivered).
    std::lock_guard stopped(stopMutex_);
    // A Logout cancelled every Login waiting for this connection, before the
    // machine got here, when its own failure event could not stop it yet.
    if (agent_.results.codeChannel().onlyCancelled("Login")) {
        // The cancel goes through the machine as an ordinary Failed event, with
        // code::CancelByLogout as its code.
        logMessage(LogInfo, "Agent: sign-in cancelled by Logout, no connection made");
        fire(nullptr, "InnerEvent(Failed)", {std::int64_t{code::CancelByLogout}});
        return;
    }
    // Endpoint and trust are read on each connect, so a new Login uses the latest stored address,
    // CA and server name, laid over the fixed connection settings.
    const networkInfoGroup network = agent_.records.networkInfo();
    const controllerTlsSettings trust = agent_.records.controllerTls();
    controllerSettings connection = settings_.connection;
    connection.caPem = trust.caPem;
    connection.serverName = trust.serverName;
    auto dialed = tlsConnect(network.ip, network.port, connection);
    if (!dialed.conn) {
        logMessage(LogError, "Agent: cannot connect to server -- " + dialed.error);
        fire(nullptr, "InnerEvent(Failed)", {std::int64_t{code::CannotConnect}});
        return;
    }
    // The connection calls back through bridge_, so its messages and failures pass the gate.
    auto conn = ControllerConnection::create(std::move(dialed.conn), connection, bridge_);
    std::shared_ptr<ControllerConnection> replaced;
    {
        std::lock_guard lock(connMutex_);
        conn_ = conn;
        // notify() later uses connSession_ for this connection's notifications.
        connSession_ = agent_.queues.notificationChannel().session();
        // The previously stopped connection moves into `replaced` and lives until this function
        // returns, so it is released outside connMutex_.
        replaced = std::move(stopped_);
    }
    // The reader starts only after conn_ is set, so its first messages already count as current in
    // triggerFrom.
    conn->startReader();
    // ConnectSuccess carries conn, so it is dropped if this connection is replaced before the
    // event runs.
    fire(conn, "InnerEvent(ConnectSuccess)");
}

void agentControllerLink::actionOnline() {
    const auto conn = current();
    // conn may be null if the connection was closed meanwhile. A non-empty error text starts the
    // failure path with code::CannotSend.
    const std::string error = requests_.requestBindCloudBox(conn.get(), device(), user());
    if (error.empty())
        return;
    logMessage(LogError, "Agent: send BindCloudBoxRequest failed -- " + error);
    fire(conn, "InnerEvent(Failed)", {std::int64_t{code::CannotSend}});
}

void agentControllerLink::actionVersion() {
    const auto conn = current();
    // Heartbeats begin together with the version report, and only while a connection is current.
    if (conn)
        conn->startHeartbeat(bridge_);
    const std::string error = requests_.requestReportBoxVersion(conn.get(), device());
    if (error.empty())
        return;
    logMessage(LogError, "Agent: send ReportBoxVersionRequest failed -- " + error);
    fire(conn, "InnerEvent(Failed)", {std::int64_t{code::CannotSend}});
}

void agentControllerLink::actionSts() {
    const auto conn = current();
    const std::string error = requests_.requestStsInfo(conn.get(), device());
    if (!error.empty()) {
        logMessage(LogError, "Agent: send GetStsInfoRequest failed -- " + error);
        fire(conn, "InnerEvent(Failed)", {std::int64_t{code::CannotSend}});
        return;
    }
    // The STS refresh and the key pull start only after the first STS request has gone out without
    // error.
    conn->startStsRefresh(bridge_);
    conn->startKeyPull(bridge_);
}

void agentControllerLink::actionEnableLogin() {
    const auto conn = current();
    // Under the failure path's lock: a failure of this connection (a Logout's
    // among them) that runs now comes after the sign-in and ends it; one that
    // came first closed the connection, and nothing here may then sign in.
    std::lock_guard stopping(stopMutex_);
    // conn is read again under stopMutex_. A different value means actionFailed closed this
    // connection after the first read (and a connect may have replaced it).
    if (!conn || current() != conn) {
        logMessage(LogInfo, "Agent: sign-in of a closed controller connection not enabled");
        return;
    }
    conn->startLogUpload(bridge_);
    // recordLoginInfo runs on a task of its own, so the sign-in does not wait for it.
    agent_.tasks.spawnTask("recordLoginInfo", [&kesto = agent_.kesto] { kesto.recordLoginInfo(); });
    agent_.outerEvents.triggerOuter("OuterEvent(LoginSuccess)", {});
    // Every Login that waits now waits for this sign-in, whatever the running-call
    // slot says (a Logout may have overtaken it meanwhile).
    agent_.results.codeChannel().put("Login", code::Success);
}

void agentControllerLink::actionDnsConfig() {
    // A failed send here is only logged; unlike the sign-in steps, it raises no Failed event.
    const std::string error = requests_.requestGetClientConfig(current().get(), device(), user());
    if (!error.empty())
        logMessage(LogError, "Agent: send GetClientConfigRequest failed -- " + error);
}

void agentControllerLink::actionAgwList() {
    // Servers listed as excluded in the network records are passed along with the request. As with
    // the DNS configuration, a failed send is only logged.
    const std::string error = requests_.requestGetAccessServers(
        current().get(), device(), agent_.records.networkInfo().excludedServers);
    if (!error.empty())
        logMessage(LogError, "Agent: send GetAccessServersRequest failed -- " + error);
}

void agentControllerLink::actionReportAgw(const fsmArgs& args) {
    // The probe results must be the first argument, of type probeResultMap; otherwise nothing is
    // sent.
    const auto* probes = args.empty() ? nullptr : std::any_cast<probeResultMap>(&args[0]);
    if (!probes) {
        logMessage(LogError, "Agent: send actionReportAgw failed -- no probe results");
        return;
    }
    const std::string error = requests_.requestConnectVPNServer(current().get(), device(), *probes);
    if (!error.empty())
        logMessage(LogError, "Agent: send actionReportAgw failed -- " + error);
}

void agentControllerLink::actionEnableLoadVPN() {
    // Without a publisher, the parameters stay in this process, but the load is still reported as
    // a success to the machine and to waiting LoadVPN calls.
    if (settings_.publishTunnelInfo)
        settings_.publishTunnelInfo();
    else
        logMessage(LogError, "Agent: no loopback link in this build, tunnel parameters kept here");
    agent_.outerEvents.triggerOuter("OuterEvent(LoadVPNSuccess)", {});
    agent_.results.codeChannel().put("LoadVPN", code::Success);
}

void agentControllerLink::actionFailed(std::int64_t result) {
    // The calls waiting now waited on the connection that failed; a call that
    // starts while it is being stopped waits for the next connection instead.
    const std::uint64_t waitingNow = agent_.results.codeChannel().mark();
    // Holding stopMutex_ keeps actionConnect and actionEnableLogin out until the close, the outer
    // event and the delivery of the code are all done.
    std::lock_guard stopping(stopMutex_);
    closeConnection();
    agent_.outerEvents.triggerOuter("OuterEvent(LogoutSuccess)", {});
    // Only an administrator logout is reported as such; every other code, CannotConnect and
    // CancelByLogout among them, is notified as code::ConnectionBroken.
    const std::int64_t notification = result == code::LogoutByAdministrator
                                          ? code::LogoutByAdministrator
                                          : code::ConnectionBroken;
    const std::string running = agent_.results.runningApi();
    // The code goes to the calls waiting now (the connection is gone for all of
    // them); a call that opens its queue later never sees it. A call overtaken by
    // a Logout that has already ended still waits, with the slot empty.
    const bool answered = agent_.results.codeChannel().put(result, waitingNow);
    // Worked cases: slot "Empty" and a waiting call took the code, no notification; "Empty" and no
    // call took it, one is sent; "Login" or "Logout", none, since that call gets the code itself;
    // any other slot, such as "LoadVPN", one is sent. The notification is internal, so it uses the
    // queue's current session.
    if (running == "Empty" ? !answered : running != "Login" && running != "Logout")
        notify(nullptr, notification);
}

void agentControllerLink::actionGetConfigFailed(std::int64_t result) {
    // Only a load waits for the configuration; any other call must not take this code.
    if (!agent_.results.codeChannel().put("LoadVPN", result))
        logMessagef(LogError, "Agent: configuration failure %lld while no load runs, dropped",
                    static_cast<long long>(result));
}

// ---------------------------------------------------------------- exported requests

std::string agentControllerLink::sendLogout() {
    // requests_ gets the current connection's raw pointer, null when none is open; what it returns
    // is the error text.
    return requests_.requestLogoutVpnUser(current().get(), device());
}

std::string agentControllerLink::sendModifyPassword(const std::string& account,
                                                    const std::string& oldPassword,
                                                    const std::string& newPassword) {
    return requests_.requestModifyVpnUserPassword(current().get(), device(), user(), account,
                                                  oldPassword, newPassword);
}

std::string agentControllerLink::sendCheckForUpdate(const std::string& version) {
    return requests_.requestCheckForUpdate(current().get(), device(), version);
}

// ---------------------------------------------------------------- periodic tasks

std::string agentControllerLink::heartBeat(ControllerConnection& conn) {
    // Periodic tasks pass their own connection rather than current(), so each sends on the
    // connection it was started for.
    return requests_.heartBeat(&conn);
}

std::string agentControllerLink::requestStsInfo(ControllerConnection& conn) {
    return requests_.requestStsInfo(&conn, device());
}

std::string agentControllerLink::requestPullCipherSpec(ControllerConnection& conn) {
    return requests_.requestPullCipherSpec(&conn, device());
}

void agentControllerLink::uploadLogFiles() {
    // With no uploader configured the periodic upload does nothing; otherwise the uploader gets
    // agent_.kesto and the two log paths read at this moment.
    if (!settings_.uploadLogFiles)
        return;
    const logInfoGroup log = agent_.records.logInfo();
    settings_.uploadLogFiles(&agent_.kesto, log.sdkLogFilePath, log.appLogFilePath);
}

}  // namespace mirel
