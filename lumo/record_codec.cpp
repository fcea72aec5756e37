/*
 * Wraps protobuf serialization so that a failure leaves the output empty and returns readable
 * text; the required-field check runs before SerializeToString.
 */
#include "lumo/record_codec.h"

namespace lumo {

bool encodeMessage(const google::protobuf::MessageLite& message, std::string& out,
                   std::string& error) {
    out.clear();
    if (!message.IsInitialized()) {
        error = "proto: required field not set: " + message.GetTypeName() + "." +
                message.InitializationErrorString();
        return false;
    }
    if (!message.SerializeToString(&out)) {
        out.clear();
        error = "proto: cannot encode " + message.GetTypeName();
        return false;
    }
    return true;
}

}  // namespace lumo
