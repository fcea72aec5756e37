#pragma once

#include <string>

namespace mirel {

class ControllerConnection;

// What the periodic tasks of a controller connection need from the agent.
// Implemented by the agent; every method may be called from several task
// threads at once and must be thread-safe. Each request method sends one
// message on `conn` (the task's own connection, never "the current" one)
// through the agent's request builders and returns their error text (empty on
// success).
class connectionTaskHooks {
  public:
    virtual ~connectionTaskHooks() = default;

    // Heartbeat task: `controllerRequests::heartBeat`.
    virtual std::string heartBeat(ControllerConnection& conn) = 0;
    // Credential-refresh task: `controllerRequests::requestStsInfo`.
    virtual std::string requestStsInfo(ControllerConnection& conn) = 0;
    // Key-pull task: `controllerRequests::requestPullCipherSpec`.
    virtual std::string requestPullCipherSpec(ControllerConnection& conn) = 0;

    // Log-upload task: one tick, which ships agent.log and app.log to object
    // storage and writes the tick's own log lines (none without a client).
    virtual void uploadLogFiles() = 0;
};

}  // namespace mirel
