#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;
typedef struct evp_cipher_st EVP_CIPHER;

namespace mirel {

// One ChaCha20-Poly1305 key (RFC 8439: 32-byte key, 12-byte nonce, 16-byte tag).
// Immutable once made, so any number of threads may use it at once.
class TunnelKey {
  public:
    static constexpr std::size_t kSize = 32;

    // A key from the raw bytes of a key string; std::nullopt with `error` set
    // unless the string is exactly 32 bytes.
    static std::optional<TunnelKey> fromString(std::string_view bytes,
                                               std::string* error = nullptr);

    const std::uint8_t* data() const { return bytes_.data(); }

  private:
    std::array<std::uint8_t, kSize> bytes_{};
};

// A reusable ChaCha20-Poly1305 context: seals and opens in place, no additional
// data. Each worker owns one; a context is NOT thread-safe. No allocation per call.
class ChaChaContext {
  public:
    ChaChaContext();
    ~ChaChaContext();
    ChaChaContext(const ChaChaContext&) = delete;
    ChaChaContext& operator=(const ChaChaContext&) = delete;

    // Encrypts data[0, length) in place and writes the 16-byte tag at data + length.
    // REQUIRES: the buffer holds length + 16 bytes. Returns false only if OpenSSL fails.
    // `aad` is additional authenticated data; the tunnel uses none.
    bool seal(const TunnelKey& key, std::span<const std::uint8_t, 12> nonce, std::uint8_t* data,
              std::size_t length, std::span<const std::uint8_t> aad = {});
    // Opens data[0, length) in place, where the last 16 bytes are the tag. Returns
    // false (payload content then unspecified) when the tag does not verify or
    // length < 16.
    bool open(const TunnelKey& key, std::span<const std::uint8_t, 12> nonce, std::uint8_t* data,
              std::size_t length, std::span<const std::uint8_t> aad = {});

  private:
    // Sets key (when it differs from the one set last) and nonce for one message.
    // Only this sets the key: a message that fails later (a tag that does not
    // verify) leaves it in place for the next.
    bool start(const TunnelKey& key, std::span<const std::uint8_t, 12> nonce, int encrypt);

    EVP_CIPHER_CTX* ctx_;
    // The key and direction the context holds; a message with the same ones
    // sets only its nonce, which spares a third of the work on a short packet.
    std::array<std::uint8_t, TunnelKey::kSize> key_{};
    int direction_ = -1;  // 1 seal, 0 open, -1 nothing usable set
};

// The ChaCha20-Poly1305 cipher object, fetched once per process.
const EVP_CIPHER* chachaCipher();

}  // namespace mirel
