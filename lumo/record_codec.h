#pragma once

#include <string>

#include "lumo/log.pb.h"

namespace lumo {

// Encodes `message` in the protocol-buffers wire format into `out` (one buffer
// of the exact encoded size). Fails, leaving `out` empty, when a required field
// is unset anywhere in it; `error` then names the missing fields.
bool encodeMessage(const google::protobuf::MessageLite& message, std::string& out,
                   std::string& error);

}  // namespace lumo
