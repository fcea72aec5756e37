#include <arpa/inet.h>

#include "platform/dns/dns_backend.h"

namespace mirel::platform {

bool isIpLiteral(const std::string& text) {
    // inet_pton reads only up to a NUL: the whole text must be an address's characters.
    if (text.empty() || text.size() > 45 ||
        text.find_first_not_of("0123456789abcdefABCDEF.:") != std::string::npos)
        return false;
    unsigned char buffer[16];
    return ::inet_pton(AF_INET, text.c_str(), buffer) == 1 ||
           ::inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

bool isServiceName(const std::string& text) {
    if (text.empty() || text.size() > 64)
        return false;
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
