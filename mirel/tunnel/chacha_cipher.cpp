/*
 * Wraps OpenSSL's EVP interface so one long-lived context can seal and open ChaCha20-Poly1305
 * messages in place. The constructor attaches the cipher with no key or nonce. Every seal or open
 * first calls start, which loads the nonce and reloads the key only when the key or direction
 * changed since the last message. Seal then feeds the optional AAD, encrypts, finalizes and
 * appends the tag. Open hands the expected tag over first, decrypts, and lets the final step
 * verify it.
 */
#include "mirel/tunnel/chacha_cipher.h"

#include <openssl/evp.h>

#include <cstring>
#include <new>

namespace mirel {

std::optional<TunnelKey> TunnelKey::fromString(std::string_view bytes, std::string* error) {
    if (bytes.size() != kSize) {
        if (error)
            *error = "chacha20poly1305: bad key length " + std::to_string(bytes.size());
        return std::nullopt;
    }
    TunnelKey key;
    std::memcpy(key.bytes_.data(), bytes.data(), kSize);
    return key;
}

const EVP_CIPHER* chachaCipher() {
    // A function-local static, so the fetch runs once, on first call, even with threads racing.
    // When the provider fetch returns null, the built-in cipher object is used instead.
    static const EVP_CIPHER* cipher = [] {
        const EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
        return fetched ? fetched : EVP_chacha20_poly1305();
    }();
    return cipher;
}

ChaChaContext::ChaChaContext() : ctx_(EVP_CIPHER_CTX_new()) {
    // Direction 1 with a null key and IV only binds the cipher; start supplies both per message.
    // On any failure the context is freed and the constructor reports std::bad_alloc.
    if (!ctx_ || EVP_CipherInit_ex2(ctx_, chachaCipher(), nullptr, nullptr, 1, nullptr) != 1) {
        EVP_CIPHER_CTX_free(ctx_);
        throw std::bad_alloc();
    }
}

ChaChaContext::~ChaChaContext() {
    EVP_CIPHER_CTX_free(ctx_);
}

bool ChaChaContext::start(const TunnelKey& key, std::span<const std::uint8_t, 12> nonce,
                          int encrypt) {
    // direction_ is -1 at first use and after a failure, so it matches neither 0 nor 1, and the
    // key is then always loaded again.
    const bool same =
        direction_ == encrypt && std::memcmp(key_.data(), key.data(), TunnelKey::kSize) == 0;
    if (EVP_CipherInit_ex2(ctx_, nullptr, same ? nullptr : key.data(), nonce.data(), encrypt,
                           nullptr) != 1) {
        // A failed init may leave the context partly set, so the next message must reload its key.
        direction_ = -1;
        return false;
    }
    if (!same) {
        std::memcpy(key_.data(), key.data(), TunnelKey::kSize);
        direction_ = encrypt;
    }
    return true;
}

bool ChaChaContext::seal(const TunnelKey& key, std::span<const std::uint8_t, 12> nonce,
                         std::uint8_t* data, std::size_t length,
                         std::span<const std::uint8_t> aad) {
    int out = 0;
    int final = 0;
    if (!start(key, nonce, 1))
        return false;
    if (!aad.empty() &&
        EVP_CipherUpdate(ctx_, nullptr, &out, aad.data(), static_cast<int>(aad.size())) != 1)
        return false;
    if (length > 0 && EVP_CipherUpdate(ctx_, data, &out, data, static_cast<int>(length)) != 1)
        return false;
    // out counts the bytes the update wrote, so anything final emits lands right after them.
    if (EVP_CipherFinal_ex(ctx_, data + out, &final) != 1)
        return false;
    return EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, 16, data + length) == 1;
}

bool ChaChaContext::open(const TunnelKey& key, std::span<const std::uint8_t, 12> nonce,
                         std::uint8_t* data, std::size_t length,
                         std::span<const std::uint8_t> aad) {
    if (length < 16)
        return false;
    const std::size_t body = length - 16;
    int out = 0;
    int final = 0;
    if (!start(key, nonce, 0))
        return false;
    // The expected tag is set before decryption. Final compares it with the computed one, and a
    // mismatch makes open return false after the body was already decrypted in place.
    if (EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, 16, data + body) != 1)
        return false;
    if (!aad.empty() &&
        EVP_CipherUpdate(ctx_, nullptr, &out, aad.data(), static_cast<int>(aad.size())) != 1)
        return false;
    // An empty body skips the update; the tag then covers only the AAD.
    if (body > 0 && EVP_CipherUpdate(ctx_, data, &out, data, static_cast<int>(body)) != 1)
        return false;
    return EVP_CipherFinal_ex(ctx_, data + out, &final) == 1;
}

}  // namespace mirel
