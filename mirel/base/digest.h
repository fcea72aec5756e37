#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The digests and encodings the protocols ask for, over OpenSSL. Digests come
// back as raw bytes; hexText() and base64Text() turn them into text.
namespace mirel {

inline constexpr std::size_t kMd5Size = 16;

// MD5 of `bytes` (16 raw bytes; empty when OpenSSL has no MD5).
std::string md5(std::string_view bytes);

// MD5 over data handed in pieces.
class Md5 {
  public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void update(const void* data, std::size_t length);
    // Writes the kMd5Size bytes of the digest; false when OpenSSL could not
    // compute it (no MD5 in this OpenSSL). The object is done after it.
    bool finish(std::uint8_t* out);

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// HMAC-SHA1 of `data` under `key` (20 raw bytes).
std::string hmacSha1(std::string_view key, std::string_view data);

// Standard Base64 with padding, no line breaks.
std::string base64Text(std::string_view bytes);

}  // namespace mirel
