#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "mirel/controller/controller_settings.h"
#include "mirel/model/agent_queues.h"
#include "mirel/model/background_tasks.h"
#include "mirel/model/call_results.h"
#include "mirel/model/cloud_holders.h"
#include "mirel/model/controller_link.h"
#include "mirel/model/outer_event_sink.h"
#include "mirel/model/record_store.h"
#include "mirel/model/redirect_handler.h"

namespace mirel {

// What the controller link reaches of its agent. Every part must outlive the
// link (the agent destroys its components first).
struct controllerLinkAgent {
    recordStore& records;         // device, user, network, tunnel and latest-version records
    outerEventSink& outerEvents;  // sign-in, load and failure outcomes
    callResults& results;         // codes for the waiting operation; which one runs
    agentQueues& queues;          // notifications
    backgroundTasks& tasks;       // the login record, counted by the agent
    redirectHandler& redirects;   // a bind reply's redirect
    kestoHolder& kesto;
    lumoHolder& lumo;
};

// How the desktop program's controller link is built. Production values are
// the defaults; tests shrink the timings and replace the seams.
struct controllerLinkSettings {
    // Timings of the connection and its tasks. The trust settings (CA, server
    // name) are taken from the agent's configuration at each connect.
    controllerSettings connection;
    // Makes the "requestId" of every client request; an empty result makes the
    // request builder fail before anything is written (tests use it for 51).
    // Empty: time-based UUIDs.
    std::function<std::string()> requestId;
    // "CommonAction(EnableLoadVPN)": hands the stored tunnel parameters to the
    // tunnel helper over the loopback link (the agent's updateTunnelInfo). Empty:
    // the parameters stay in the agent (logged), for builds without the link.
    std::function<void()> publishTunnelInfo;
    // One tick of the log-upload task: agent.log and app.log (the paths of the
    // log records) to `kesto`; the wiring gives log shipping's uploadLogFiles.
    // Empty: the task ticks and ships nothing, for builds without log shipping.
    std::function<void(kestoHolder* kesto, const std::string& sdkLogPath,
                       const std::string& appLogPath)>
        uploadLogFiles;
};

// The desktop program's controller side: the inner state machine with its
// actions, one controller connection at a time (TLS, reader, periodic tasks),
// the response handlers and the controller-request handlers. It implements the
// agent's controllerLink seam and reaches the agent only through `agent`
// (records, result codes, notifications, outer events, cloud holders).
//
// Every event a controller message raises is fired on a background task of its
// own and carries the connection it came from; an event of a connection that
// is no longer the current one is dropped, so an old connection can never move
// the machine or answer a later call.
std::unique_ptr<controllerLink> makeControllerLink(controllerLinkAgent agent,
                                                   controllerLinkSettings settings = {});

}  // namespace mirel
