// libFuzzer target: the controller's byte stream through the frame reader, the
// dispatch and the decoders of what the handlers read: response bodies
// (commands 4 and 8) and controller requests (command 5) with the checks and
// rules applied to them. The first input byte chooses how the stream is split
// into reads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "mirel/base/logger.h"
#include "mirel/controller/control_header.h"
#include "mirel/controller/controller_dispatch.h"
#include "mirel/controller/controller_records.h"
#include "mirel/controller/frame_assembler.h"
#include "mirel/model/tunnel_info.h"

namespace {

std::string_view bodyOf(const std::string& message) {
    return std::string_view(message).substr(std::min(message.size(), mirel::kControlHeaderSize));
}

void applyKeys(const std::vector<mirel::cipherSpecSet>& list) {
    for (const auto& set : list)
        for (const auto& entry : set.CipherSpec) {
            (void)mirel::keySlot(entry.Index);
            (void)mirel::keyString(entry.EncKey);
        }
    if (mirel::cipherSpecListLegal(list)) {
        mirel::tunnelInfo tunnel;
        mirel::applyCipherSpecs(tunnel, list);
    }
}

// Decodes what reaches it the way the handlers do, without an agent behind it.
class DecodingSink : public mirel::controllerMessageSink {
  public:
    void receiveBindResp(const std::shared_ptr<mirel::ControllerConnection>&,
                         const std::string& message) override {
        response(message);
    }
    void receiveServerRequest(const std::shared_ptr<mirel::ControllerConnection>&,
                              const std::string& message) override {
        (void)mirel::controlHeader::decode(message);
        std::string error;
        const auto content = mirel::serverRequestContent::decode(bodyOf(message), error);
        if (!content)
            return;
        (void)mirel::checkServerRequestLegality(*content);
        for (const auto& entry : content->ZantivpnConfig) (void)mirel::tunnelConfigProblem(entry);
        (void)mirel::routesFromPush(content->PushRouteEntries);
        applyKeys(content->CipherSpecList);
    }
    void receiveServerResponse(const std::shared_ptr<mirel::ControllerConnection>&,
                               const std::string& message) override {
        response(message);
    }
    void receiveUnknownMessage(const std::shared_ptr<mirel::ControllerConnection>&,
                               const std::string&) override {}
    void connectionFailed(const std::shared_ptr<mirel::ControllerConnection>&,
                          std::int64_t) override {}

  private:
    static void response(const std::string& message) {
        std::string error;
        const auto content = mirel::responseContent::decode(bodyOf(message), error);
        if (!content)
            return;
        if (mirel::checkServerResponseLegality(*content))
            applyKeys(content->CipherSpecList);
        if (content->ConfigValue && content->ConfigValue->Dns) {
            (void)mirel::dnsListFrom(content->ConfigValue->Dns->DnsAddress, "dnsAddress");
            (void)mirel::dnsListFrom(content->ConfigValue->Dns->RecoverDnsAddress,
                                     "recoverDnsAddress");
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t step = data[0] % 64 + 1;
    std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
    // A small cap so that the fuzzer reaches the oversize path too.
    mirel::FrameAssembler frames(4096);
    DecodingSink sink;
    std::string message;
    while (!stream.empty()) {
        const std::size_t n = stream.size() < step ? stream.size() : step;
        frames.append(stream.substr(0, n));
        stream.remove_prefix(n);
        mirel::FrameAssembler::Status status;
        while ((status = frames.next(message)) == mirel::FrameAssembler::Status::Message)
            mirel::handlePacket(nullptr, sink, message);
        if (status == mirel::FrameAssembler::Status::Oversized)
            break;
    }
    // Short and odd messages straight into the dispatch as well.
    mirel::handlePacket(nullptr, sink, std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
