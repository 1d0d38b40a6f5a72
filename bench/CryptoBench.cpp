// Sealing and opening one archive record (200 KB, about the size of a large cached report)
// through vk::crypto, beside the same AES-256-GCM done directly with OpenSSL's EVP calls, so the
// wrapper's own cost (size checks, nonce draw, one result allocation) shows as the difference.
#include "platform/Crypto.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <vector>

namespace {

// In bytes 204800; every iteration of all four benchmarks is counted with this size.
constexpr qsizetype recordSize = 200 * 1024;

struct Inputs {
    QByteArray key;
    QByteArray record;
};

// Drawn once on the first call, then shared, so the wrapper and the direct EVP calls work on the
// same key and record. Each benchmark calls this before its loop, which keeps the random draws out
// of the timing.
const Inputs& inputs() {
    static const Inputs instance = [] {
        Inputs made;
        made.key = vk::crypto::randomBytes(vk::crypto::aesKeySize).value_or(QByteArray());
        made.record = vk::crypto::randomBytes(recordSize).value_or(QByteArray());
        return made;
    }();
    return instance;
}

// Frees the context on every way out of evpSeal and evpOpen, including when a call in the middle
// of their chains fails.
struct ContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter>;

const unsigned char* bytes(const char* data) {
    return reinterpret_cast<const unsigned char*>(data);
}

// The same combined form as vk::crypto (nonce, ciphertext, tag) with a fresh nonce per seal.
bool evpSeal(const QByteArray& key, const QByteArray& plaintext, std::vector<unsigned char>& out) {
    const int size = static_cast<int>(plaintext.size());
    // Nonce, ciphertext and tag need 12 + 204800 + 16 = 204828 bytes. The caller reuses the
    // vector, so only the first seal allocates.
    out.resize(static_cast<std::size_t>(12 + size + 16));
    unsigned char* nonce = out.data();
    unsigned char* ciphertext = nonce + 12;
    int written = 0;
    Context context(EVP_CIPHER_CTX_new());
    // The chain stops at the first failing step, and its order matters: the nonce must be drawn
    // before the init call reads it, and the tag exists only after the final call.
    return context && RAND_bytes(nonce, 12) == 1 &&
           EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key.constData()),
                              nonce) == 1 &&
           EVP_EncryptUpdate(context.get(), ciphertext, &written, bytes(plaintext.constData()),
                             size) == 1 &&
           EVP_EncryptFinal_ex(context.get(), ciphertext + written, &written) == 1 &&
           EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, ciphertext + size) == 1;
}

// Expects the layout evpSeal writes and at least 28 bytes, since the size is what remains after
// nonce and tag. True means the tag matched.
bool evpOpen(const QByteArray& key, const std::vector<unsigned char>& sealed,
             std::vector<unsigned char>& out) {
    const int size = static_cast<int>(sealed.size()) - 28;
    out.resize(static_cast<std::size_t>(size));
    unsigned char tag[16];
    // The tag is copied because the control call takes a non-const pointer while the sealed bytes
    // are const.
    std::copy_n(sealed.data() + 12 + size, 16, tag);
    int written = 0;
    Context context(EVP_CIPHER_CTX_new());
    // The tag must be set before the final call, which is where it is checked. By then out already
    // holds decrypted bytes, so they may be used only if the whole chain returns true.
    return context &&
           EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key.constData()),
                              sealed.data()) == 1 &&
           EVP_DecryptUpdate(context.get(), out.data(), &written, sealed.data() + 12, size) == 1 &&
           EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, 16, tag) == 1 &&
           EVP_DecryptFinal_ex(context.get(), out.data() + written, &written) == 1;
}

// Each iteration makes a new result object, so its allocation is part of the time, unlike in
// EvpSeal.
void VkSeal(benchmark::State& state) {
    const Inputs& in = inputs();
    for (auto _ : state) {
        auto sealed = vk::crypto::seal(in.key, in.record);
        if (!sealed) {
            state.SkipWithError("vk::crypto::seal failed");
            break;
        }
        benchmark::DoNotOptimize(sealed);
    }
    state.SetBytesProcessed(state.iterations() * recordSize);
}
BENCHMARK(VkSeal);

// The record is sealed once outside the loop; only opening is timed.
void VkOpen(benchmark::State& state) {
    const Inputs& in = inputs();
    const auto sealed = vk::crypto::seal(in.key, in.record);
    if (!sealed) {
        state.SkipWithError("vk::crypto::seal failed");
        return;
    }
    for (auto _ : state) {
        auto opened = vk::crypto::open(in.key, *sealed);
        if (!opened) {
            state.SkipWithError("vk::crypto::open failed");
            break;
        }
        benchmark::DoNotOptimize(opened);
    }
    state.SetBytesProcessed(state.iterations() * recordSize);
}
BENCHMARK(VkOpen);

void EvpSeal(benchmark::State& state) {
    const Inputs& in = inputs();
    // Kept outside the loop so that its buffer is reused, leaving the cipher work and a context
    // per call.
    std::vector<unsigned char> sealed;
    for (auto _ : state) {
        if (!evpSeal(in.key, in.record, sealed)) {
            state.SkipWithError("EVP seal failed");
            break;
        }
        benchmark::DoNotOptimize(sealed.data());
        // Together with the escaped data pointer this makes the compiler treat the buffer's
        // contents as read, so the writes cannot be removed.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * recordSize);
}
BENCHMARK(EvpSeal);

void EvpOpen(benchmark::State& state) {
    const Inputs& in = inputs();
    std::vector<unsigned char> sealed;
    // Sized by the first evpOpen and reused by the later ones.
    std::vector<unsigned char> opened;
    if (!evpSeal(in.key, in.record, sealed)) {
        state.SkipWithError("EVP seal failed");
        return;
    }
    for (auto _ : state) {
        if (!evpOpen(in.key, sealed, opened)) {
            state.SkipWithError("EVP open failed");
            break;
        }
        benchmark::DoNotOptimize(opened.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * recordSize);
}
BENCHMARK(EvpOpen);

}  // namespace
