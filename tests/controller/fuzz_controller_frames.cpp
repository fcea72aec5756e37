// libFuzzer target: the controller's byte stream through the frame reader and
// the dispatch. The first input byte chooses how the stream is split into reads.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "mirel/base/logger.h"
#include "mirel/controller/controller_dispatch.h"
#include "mirel/controller/frame_assembler.h"

namespace {

class NullSink : public mirel::controllerMessageSink {
  public:
    void receiveBindResp(const std::shared_ptr<mirel::ControllerConnection>&,
                         const std::string&) override {}
    void receiveServerRequest(const std::shared_ptr<mirel::ControllerConnection>&,
                              const std::string&) override {}
    void receiveServerResponse(const std::shared_ptr<mirel::ControllerConnection>&,
                               const std::string&) override {}
    void receiveUnknownMessage(const std::shared_ptr<mirel::ControllerConnection>&,
                               const std::string&) override {}
    void connectionFailed(const std::shared_ptr<mirel::ControllerConnection>&,
                          std::int64_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t step = data[0] % 64 + 1;
    std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
    // A small cap so that the fuzzer reaches the oversize path too.
    mirel::FrameAssembler frames(4096);
    NullSink sink;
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
