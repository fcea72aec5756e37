#include "mirel/base/crypto_lifetime.h"

#include <openssl/crypto.h>

namespace mirel {

void keepCryptoUntilExit() {
    // Only the first initialisation decides whether the exit handler is registered.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

}  // namespace mirel
