#pragma once

#include <memory>
#include <string>

#include "mirel/controller/controller_sink.h"

namespace mirel {

// handlePacket: logs one complete incoming message and hands it to the sink's
// handler for its command (a heartbeat response is only logged). A message
// shorter than a header is logged as an error and dropped. Never throws on
// bad input. Runs on the caller's task.
void handlePacket(const std::shared_ptr<ControllerConnection>& conn, controllerMessageSink& sink,
                  const std::string& message);

}  // namespace mirel
