// Seal and open of one 1340-byte packet: our context against a bare OpenSSL
// EVP call of the same size. The "ratio" counters are ours / bare.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <string>
#include <vector>

#include "mirel/tunnel/chacha_cipher.h"
#include "mirel/tunnel/wire_format.h"

namespace {

// Times the tunnel's ChaCha20-Poly1305 context against direct OpenSSL EVP calls on a 1340-byte
// buffer that carries a 16-byte tag after the data. Seal and open are timed separately for the
// tunnel context; the ratio run interleaves both sealers in one loop and reports ours over bare as
// a counter.
constexpr std::size_t kSize = 1340;
const std::string kKey(32, 'k');

// Re-initialises the context with key and nonce on every call, encrypts the data in place and
// writes the 16-byte tag directly after the kSize bytes, so the buffer needs kSize + 16 bytes.
void bareSeal(EVP_CIPHER_CTX* ctx, std::uint8_t* data, std::uint64_t counter) {
    const auto nonce = mirel::nonceForCounter(counter);
    int out = 0;
    EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr,
                       reinterpret_cast<const unsigned char*>(kKey.data()), nonce.data());
    EVP_EncryptUpdate(ctx, data, &out, data, kSize);
    EVP_EncryptFinal_ex(ctx, data + out, &out);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, data + kSize);
}

void BM_SealTunnel(benchmark::State& state) {
    // fromString must accept the 32-byte key; the dereference assumes it does.
    const auto key = *mirel::TunnelKey::fromString(kKey);
    mirel::ChaChaContext ctx;
    std::vector<std::uint8_t> buffer(kSize + 16, 0x5a);
    std::uint64_t counter = 0;
    for (auto _ : state) {
        // The counter is raised before each seal, so no nonce repeats within a run.
        ctx.seal(key, mirel::nonceForCounter(++counter), buffer.data(), kSize);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_SealTunnel);

void BM_SealBareEvp(benchmark::State& state) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::vector<std::uint8_t> buffer(kSize + 16, 0x5a);
    std::uint64_t counter = 0;
    for (auto _ : state) {
        bareSeal(ctx, buffer.data(), ++counter);
        benchmark::DoNotOptimize(buffer.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_SealBareEvp);

void BM_OpenTunnel(benchmark::State& state) {
    const auto key = *mirel::TunnelKey::fromString(kKey);
    mirel::ChaChaContext ctx;
    std::vector<std::uint8_t> sealed(kSize + 16, 0x5a);
    ctx.seal(key, mirel::nonceForCounter(1), sealed.data(), kSize);
    std::vector<std::uint8_t> buffer = sealed;
    for (auto _ : state) {
        // The sealed copy is restored before each open, since open works on the buffer it is
        // given; the copy of kSize + 16 bytes is inside the timing.
        std::copy(sealed.begin(), sealed.end(), buffer.begin());
        if (!ctx.open(key, mirel::nonceForCounter(1), buffer.data(), buffer.size()))
            state.SkipWithError("open failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_OpenTunnel);

// Both in one run, so the ratio is measured under the same conditions.
void BM_SealRatio(benchmark::State& state) {
    const auto key = *mirel::TunnelKey::fromString(kKey);
    mirel::ChaChaContext ours;
    EVP_CIPHER_CTX* bare = EVP_CIPHER_CTX_new();
    std::vector<std::uint8_t> buffer(kSize + 16, 0x5a);
    std::uint64_t counter = 0;
    double oursNs = 0, bareNs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        // One shared counter feeds both loops, so the two sealers never use the same nonce.
        for (int i = 0; i < 100; ++i)
            ours.seal(key, mirel::nonceForCounter(++counter), buffer.data(), kSize);
        auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < 100; ++i) bareSeal(bare, buffer.data(), ++counter);
        auto t2 = std::chrono::steady_clock::now();
        oursNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        bareNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    EVP_CIPHER_CTX_free(bare);
    // Totals over all iterations, e.g. 120000 ns ours and 100000 ns bare give 1.2; the counter is
    // 0 when the bare time is zero.
    state.counters["ratio_ours_over_bare"] = bareNs > 0 ? oursNs / bareNs : 0;
}
BENCHMARK(BM_SealRatio);

}  // namespace
