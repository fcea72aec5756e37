/*
 * Makes and checks the link token: 32 random bytes from OpenSSL, turned into hex text with the raw
 * bytes wiped afterwards, and a constant-time comparison.
 */
#include "mirel/ipc/link_token.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>

#include "mirel/base/bytes.h"
#include "mirel/base/logger.h"

namespace mirel {

std::string newLinkToken() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        logMessage(LogError, "Main app: Cannot make a link token");
        return {};
    }
    std::string token = hexText(bytes.data(), bytes.size());
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return token;
}

bool linkTokenMatches(std::string_view expected, std::string_view presented) {
    // Lengths are checked first because CRYPTO_memcmp compares only equal lengths; the token
    // length itself is not secret.
    if (expected.empty() || expected.size() != presented.size())
        return false;
    return CRYPTO_memcmp(expected.data(), presented.data(), expected.size()) == 0;
}

}  // namespace mirel
