/*
 * Wraps the crypto library's digests. Md5 feeds data in steps through a digest context it owns,
 * while md5, hmacSha1 and base64Text each compute their result in one call and return raw bytes or
 * text in a std::string.
 */
#include "mirel/base/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace mirel {

struct Md5::Context {
    struct Free {
        void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> ctx{EVP_MD_CTX_new()};
    // ok is sticky: once init or any update fails, later updates are skipped and finish returns
    // false.
    bool ok = false;
};

Md5::Md5() : context_(std::make_unique<Context>()) {
    context_->ok = context_->ctx && EVP_DigestInit_ex(context_->ctx.get(), EVP_md5(), nullptr) == 1;
}

Md5::~Md5() = default;

void Md5::update(const void* data, std::size_t length) {
    context_->ok = context_->ok && EVP_DigestUpdate(context_->ctx.get(), data, length) == 1;
}

bool Md5::finish(std::uint8_t* out) {
    unsigned int length = 0;
    // finish also fails unless exactly kMd5Size bytes were written.
    return context_->ok && EVP_DigestFinal_ex(context_->ctx.get(), out, &length) == 1 &&
           length == kMd5Size;
}

std::string md5(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string hmacSha1(std::string_view key, std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string base64Text(std::string_view bytes) {
    // Four characters for every started group of three bytes: 5 bytes give 4 * ((5 + 2) / 3) = 8
    // characters, with the last group padded with '='.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    // The string takes the count the encoder returned.
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace mirel
