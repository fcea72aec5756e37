#include "mirel/controller/controller_dispatch.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "mirel/base/json_writer.h"
#include "mirel/base/logger.h"
#include "mirel/controller/control_header.h"

namespace mirel {
namespace {

// The body for the log: when it is JSON, laid out anew on one line ({"a": 1}),
// else as received.
std::string bodyForLog(std::string_view body) {
    // The parser stops at a NUL byte and would accept the text before it, so a
    // body holding one is never JSON here.
    if (body.empty() || body.find('\0') != std::string_view::npos || !nlohmann::json::accept(body))
        return std::string(body);
    JsonWriter w(JsonWriter::Style::Indented);
    w.raw(body);
    return jsonOnOneLine(w.text());
}

}  // namespace

void handlePacket(const std::shared_ptr<ControllerConnection>& conn, controllerMessageSink& sink,
                  const std::string& message) {
    const auto header = controlHeader::decode(message);
    if (!header) {
        logMessage(LogError, "Agent: passing an incorrect packet to handle");
        return;
    }
    const std::string_view body = std::string_view(message).substr(kControlHeaderSize);
    // Built by concatenation: a body may hold NUL bytes that printf would cut.
    logMessage(LogDebug, "Agent: receive Packet -- sequence: " + std::to_string(header->Sequence) +
                             ", command: " + std::to_string(header->Command) +
                             ", content: " + bodyForLog(body));
    switch (header->Command) {
        case command::HeartBeatResponse:
            logMessage(LogInfo, "Agent: client <== server -- heartBeatResponse");
            break;
        case command::BindResponse:
            sink.receiveBindResp(conn, message);
            break;
        case command::ServerRequest:
            sink.receiveServerRequest(conn, message);
            break;
        case command::ServerResponse:
            sink.receiveServerResponse(conn, message);
            break;
        default:
            sink.receiveUnknownMessage(conn, message);
            break;
    }
}

}  // namespace mirel
