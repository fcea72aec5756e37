// libFuzzer target: the configuration file reader (any text a user or an
// installer may leave in the file).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mirel/agent/config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto config = mirel::configParameters::fromJson(text, &error);
    // Exactly one of a result and a reason.
    if (config.has_value() == !error.empty())
        __builtin_trap();
    return 0;
}
