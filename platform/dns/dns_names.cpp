/*
 * Decides whether text may stand as a service name in a DNS line: one non-empty word, of bounded
 * length, drawn from a fixed ASCII set.
 */
#include "platform/dns/dns_backend.h"

namespace mirel::platform {

bool isServiceName(const std::string& text) {
    if (text.empty() || text.size() > kMaxServiceNameBytes)
        return false;
    // The byte is taken as unsigned, so any byte above 127 fails every range test and is refused.
    for (const unsigned char c : text) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == ':' ||
                          c == '@';
        if (!word)
            return false;
    }
    return true;
}

}  // namespace mirel::platform
