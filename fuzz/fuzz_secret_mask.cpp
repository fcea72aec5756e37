// Masking runs on every log line, including whole controller messages.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mirel/base/logger.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string masked = mirel::hideSecretField(text);
    // Masking a masked text changes nothing more.
    if (mirel::hideSecretField(masked) != masked)
        __builtin_trap();
    return 0;
}
