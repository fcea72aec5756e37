#include "mirel/ipc/link_token.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>

#include "mirel/base/logger.h"

namespace mirel {

std::string newLinkToken() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        logMessage(LogError, "Main app: Cannot make a link token");
        return {};
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    token.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        token.push_back(kHex[b >> 4]);
        token.push_back(kHex[b & 0x0F]);
    }
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return token;
}

bool linkTokenMatches(std::string_view expected, std::string_view presented) {
    if (expected.empty() || expected.size() != presented.size())
        return false;
    return CRYPTO_memcmp(expected.data(), presented.data(), expected.size()) == 0;
}

}  // namespace mirel
