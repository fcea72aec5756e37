/*
 * Checks whether text is an interface name by its length, by rejecting "." and "..", and by
 * allowing only a fixed set of bytes.
 */
#include "platform/tunnel/peer_text.h"

namespace mirel::platform {

bool isInterfaceName(std::string_view text) {
    // The kernel's limit: IFNAMSIZ (16) with the terminating NUL.
    if (text.empty() || text.size() > 15 || text == "." || text == "..")
        return false;
    // Bytes above 127, such as UTF-8 letters, match no allowed range and are rejected.
    for (const unsigned char c : text) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!safe)
            return false;
    }
    return true;
}

}  // namespace mirel::platform
