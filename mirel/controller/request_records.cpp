/*
 * Serialises the request and reply bodies to indented JSON with JsonWriter. Members are written in
 * a fixed order, and text() leaves out empty strings.
 */
#include "mirel/controller/request_records.h"

#include "mirel/base/json_writer.h"

namespace mirel {
namespace {

// Skips empty values, so an empty Password adds no "password" key at all rather than "password":
// "".
void text(JsonWriter& w, const char* key, const std::string& value) {
    if (!value.empty())
        w.key(key).value(value);
}

}  // namespace

std::string requestContent::toJson() const {
    JsonWriter w(JsonWriter::Style::Indented);
    w.beginObject();
    text(w, "action", Action);
    text(w, "boxVersion", BoxVersion);
    text(w, "version", AppVersion);
    text(w, "cloudBoxId", CloudBoxId);
    text(w, "deviceType", DeviceType);
    if (!ExcludeAccessServers.empty())
        w.key("excludeAccessServers").value(ExcludeAccessServers);
    text(w, "newPassword", NewPassword);
    text(w, "oldPassword", OldPassword);
    text(w, "platform", Platform);
    text(w, "password", Password);
    if (!ProbeResult.empty()) {
        w.key("probeResult").beginObject();
        // std::map iteration yields the addresses in ascending order, and each icmpQuality writes
        // its own value after its key.
        for (const auto& [address, quality] : ProbeResult) {
            w.key(address);
            quality.writeJson(w);
        }
        w.endObject();
    }
    text(w, "requestId", RequestId);
    text(w, "serverId", ServerId);
    text(w, "sn", SN);
    text(w, "username", UserName);
    text(w, "fwdMode", FwdMode);
    text(w, "configKey", ConfigKey);
    w.endObject();
    return w.take();
}

std::string replyContent::toJson() const {
    JsonWriter w(JsonWriter::Style::Indented);
    w.beginObject();
    text(w, "action", Action);
    text(w, "requestId", RequestId);
    // Code and message are always written, even when zero or empty.
    w.key("code").value(Code);
    w.key("message").value(Message);
    text(w, "sn", SN);
    w.endObject();
    return w.take();
}

}  // namespace mirel
