// libFuzzer target: the parsers of what the log service sends back (error
// records, log-store descriptions) and the record decoder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lumo/client.h"
#include "lumo/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    if (auto error = lumo::parseErrorBody(body, 403))
        (void)error->text();
    lumo::LogStore store;
    (void)lumo::decodeLogStore(body, store);
    lumo::LogGroup group;
    if (group.ParseFromString(body))
        (void)group.ByteSizeLong();
    return 0;
}
