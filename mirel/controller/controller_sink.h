#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace mirel {

class ControllerConnection;

// What the agent does with the controller connection's events. Implemented by
// the agent (handlers of bind responses, controller requests and responses,
// and the inner machine's failure event).
//
// Every method runs on a background task of its own, never on one of the
// connection's counted tasks, so a method may stop the connection. Methods of
// different messages run concurrently; implementations are thread-safe.
// `conn` is the connection the event came from: an event from a connection
// that is no longer the agent's current one should be dropped; replies go out
// on `conn`. `message` holds the whole message, header included.
class controllerMessageSink {
  public:
    virtual ~controllerMessageSink() = default;

    // Command 4.
    virtual void receiveBindResp(const std::shared_ptr<ControllerConnection>& conn,
                                 const std::string& message) = 0;
    // Command 5.
    virtual void receiveServerRequest(const std::shared_ptr<ControllerConnection>& conn,
                                      const std::string& message) = 0;
    // Command 8.
    virtual void receiveServerResponse(const std::shared_ptr<ControllerConnection>& conn,
                                       const std::string& message) = 0;
    // Every command but 2, 4, 5 and 8.
    virtual void receiveUnknownMessage(const std::shared_ptr<ControllerConnection>& conn,
                                       const std::string& message) = 0;

    // "InnerEvent(Failed)" with `code`: 1 when the connection broke (a send
    // failed, the peer closed, a read failed, the idle limit passed, a message
    // was too large), 55 when the reader failed unexpectedly. Several failures
    // of one connection may each be reported.
    virtual void connectionFailed(const std::shared_ptr<ControllerConnection>& conn,
                                  std::int64_t code) = 0;
};

}  // namespace mirel
