/*
 * Wraps libcrypto for random bytes, AES-256-GCM boxes, SHA-256 and constant-time comparison.
 * Random and cipher failures come back as CryptoError values, while a failing hash ends the
 * process. Sealing without a given nonce draws one from the random source and hands over to the
 * longer overload, which writes nonce, ciphertext and tag into one array. Opening takes the same
 * layout apart and returns plaintext only after the tag has been verified. Each seal or open
 * creates its own cipher context, so no cipher state carries over between calls.
 */
#include "platform/Crypto.h"

#include "platform/OpenSslSupport.h"

#include <QtGlobal>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <system_error>

namespace vk::crypto {

namespace {

// EVP takes int lengths; larger inputs go through in slices well below INT_MAX.
constexpr qsizetype maxChunk = qsizetype{1} << 30;

using openssl::bytes;
using openssl::CipherContext;

// Runs EVP_EncryptUpdate/EVP_DecryptUpdate over `input` in slices, writing to `output`, which
// has room for input.size() bytes (GCM is a stream mode: output length equals input length).
template <typename Update>
bool updateInChunks(EVP_CIPHER_CTX* context, Update update, const char* input, qsizetype size,
                    char* output) {
    qsizetype done = 0;
    // An input of 2.5 GiB goes through as slices of 1, 1 and 0.5 GiB. An empty input skips the
    // loop and counts as success.
    while (done < size) {
        const int slice = static_cast<int>(std::min(size - done, maxChunk));
        int written = 0;
        // A short write has to count as failure: the next slice is placed by the input offset, so
        // it would leave a gap of uninitialised bytes in the output.
        if (update(context, bytes(output + done), &written, bytes(input + done), slice) != 1 ||
            written != slice) {
            return false;
        }
        done += slice;
    }
    return true;
}

}  // namespace

std::expected<QByteArray, CryptoError> randomBytes(qsizetype count) {
    if (count < 0) {
        return std::unexpected(CryptoError::internal);
    }
    // Left uninitialised because the loop overwrites every byte before the array is returned. A
    // count of 0 returns an empty array without asking the generator.
    QByteArray out(count, Qt::Uninitialized);
    qsizetype done = 0;
    while (done < count) {
        const int slice = static_cast<int>(std::min(count - done, maxChunk));
        if (RAND_bytes(bytes(out.data() + done), slice) != 1) {
            // Wipes the slices already drawn, so no partial random data stays behind in freed
            // memory.
            OPENSSL_cleanse(out.data(), static_cast<size_t>(out.size()));
            return std::unexpected(CryptoError::randomUnavailable);
        }
        done += slice;
    }
    return out;
}

std::expected<QByteArray, CryptoError> seal(const QByteArray& key, QByteArrayView plaintext) {
    if (key.size() != aesKeySize) {
        return std::unexpected(CryptoError::invalidKey);
    }
    // Each box needs a fresh nonce: repeating one under the same key breaks both the secrecy and
    // the authentication of GCM.
    auto nonce = randomBytes(gcmNonceSize);
    if (!nonce) {
        return std::unexpected(nonce.error());
    }
    return seal(key, plaintext, *nonce);
}

std::expected<QByteArray, CryptoError> seal(const QByteArray& key, QByteArrayView plaintext,
                                            const QByteArray& nonce) {
    if (key.size() != aesKeySize) {
        return std::unexpected(CryptoError::invalidKey);
    }
    if (nonce.size() != gcmNonceSize) {
        return std::unexpected(CryptoError::invalidNonce);
    }
    // Guards the size sum used for the output array below. Subtracting from the maximum cannot
    // overflow, whereas adding to the plaintext size could.
    if (plaintext.size() > std::numeric_limits<qsizetype>::max() - gcmOverhead) {
        return std::unexpected(CryptoError::internal);
    }

    CipherContext context(EVP_CIPHER_CTX_new());
    // The order matters. The first init only selects the cipher, then the nonce length is set, and
    // the second init supplies key and nonce, which are read using that length. The || chain stops
    // at the first step that fails.
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int{gcmNonceSize}, nullptr) !=
            1 ||
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes(key.constData()),
                           bytes(nonce.constData())) != 1) {
        return std::unexpected(CryptoError::internal);
    }

    // For a 5-byte plaintext this is 33 bytes: nonce at 0 to 11, ciphertext at 12 to 16, tag at 17
    // to 32.
    QByteArray sealed(gcmOverhead + plaintext.size(), Qt::Uninitialized);
    char* const out = sealed.data();
    std::copy_n(nonce.constData(), gcmNonceSize, out);
    char* const ciphertext = out + gcmNonceSize;

    int finalLength = 0;
    // The tag exists only once the final step has run, so it is fetched last. GCM has no padding
    // to flush, so the final step must report 0 bytes; its output pointer is merely the place
    // where the tag goes next.
    if (!updateInChunks(context.get(), EVP_EncryptUpdate, plaintext.data(), plaintext.size(),
                        ciphertext) ||
        EVP_EncryptFinal_ex(context.get(), bytes(ciphertext + plaintext.size()), &finalLength) !=
            1 ||
        finalLength != 0 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int{gcmTagSize},
                            ciphertext + plaintext.size()) != 1) {
        return std::unexpected(CryptoError::internal);
    }
    return sealed;
}

std::expected<QByteArray, CryptoError> open(const QByteArray& key, QByteArrayView sealed) {
    if (key.size() != aesKeySize) {
        return std::unexpected(CryptoError::invalidKey);
    }
    // The shortest valid box is 28 bytes, an empty plaintext with its nonce and tag. This check
    // also keeps the ciphertext size below from going negative.
    if (sealed.size() < gcmOverhead) {
        return std::unexpected(CryptoError::malformed);
    }
    const char* const nonce = sealed.data();
    const char* const ciphertext = nonce + gcmNonceSize;
    const qsizetype ciphertextSize = sealed.size() - gcmOverhead;
    // The tag control takes a mutable pointer; hand it a copy rather than cast away const.
    std::array<unsigned char, gcmTagSize> tag{};
    std::copy_n(bytes(ciphertext + ciphertextSize), gcmTagSize, tag.begin());

    CipherContext context(EVP_CIPHER_CTX_new());
    // Same two-stage setup as in sealing, plus the expected tag, which must be in place before the
    // final step compares against it.
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int{gcmNonceSize}, nullptr) !=
            1 ||
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes(key.constData()), bytes(nonce)) !=
            1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int{gcmTagSize}, tag.data()) !=
            1) {
        return std::unexpected(CryptoError::internal);
    }

    QByteArray plaintext(ciphertextSize, Qt::Uninitialized);
    if (!updateInChunks(context.get(), EVP_DecryptUpdate, ciphertext, ciphertextSize,
                        plaintext.data())) {
        // Earlier slices may already hold decrypted but unverified data, so the buffer is wiped
        // before it is released.
        OPENSSL_cleanse(plaintext.data(), static_cast<size_t>(plaintext.size()));
        return std::unexpected(CryptoError::internal);
    }
    int finalLength = 0;
    // The final step checks the tag. Until it passes, the bytes written above are unauthenticated
    // and must not outlive this call.
    if (EVP_DecryptFinal_ex(context.get(), bytes(plaintext.data() + plaintext.size()),
                            &finalLength) != 1 ||
        finalLength != 0) {
        OPENSSL_cleanse(plaintext.data(), static_cast<size_t>(plaintext.size()));
        return std::unexpected(CryptoError::authenticationFailed);
    }
    return plaintext;
}

QByteArray sha256(QByteArrayView data) {
    // Sized for the largest digest the library supports; only the 32 bytes actually reported are
    // copied into the result.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // A digest cannot report failure through this signature. Returning something else (an empty
    // array) would give every input the same name, so a libcrypto that cannot hash stops here.
    if (EVP_Digest(data.data(), static_cast<size_t>(data.size()), digest.data(), &length,
                   EVP_sha256(), nullptr) != 1 ||
        length != 32) {
        qFatal("SHA-256 is unavailable in libcrypto");
    }
    return QByteArray(reinterpret_cast<const char*>(digest.data()), static_cast<qsizetype>(length));
}

QString sha256Hex(QByteArrayView data) {
    return QString::fromLatin1(sha256(data).toHex());
}

bool constantTimeEquals(QByteArrayView a, QByteArrayView b) {
    // CRYPTO_memcmp takes a single length for both buffers, so sizes must match first. The time
    // taken can depend on the sizes, but not on where the contents differ.
    if (a.size() != b.size()) {
        return false;
    }
    // An empty view may hold a null data pointer, so two empty inputs are declared equal without
    // passing their pointers on.
    if (a.isEmpty()) {
        return true;
    }
    return CRYPTO_memcmp(a.data(), b.data(), static_cast<size_t>(a.size())) == 0;
}

BackgroundWarmUp::BackgroundWarmUp() {
    try {
        thread_ = std::thread([] {
            OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
            // Both generators: the public one makes nonces and keys, the private one the
            // key exchange's secret exponent.
            std::array<unsigned char, 16> scratch{};
            // The results are ignored because the bytes are thrown away and only the seeding
            // counts. Later callers still check their own calls, so a generator that fails here is
            // reported there.
            RAND_bytes(scratch.data(), static_cast<int>(scratch.size()));
            RAND_priv_bytes(scratch.data(), static_cast<int>(scratch.size()));
            OPENSSL_cleanse(scratch.data(), scratch.size());
        });
    } catch (const std::system_error&) {
        // No thread to spare: the first use readies the library as before.
    }
}

BackgroundWarmUp::~BackgroundWarmUp() {
    // If the thread could not be started, the member is still default-constructed and not
    // joinable, and calling join on it would throw.
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace vk::crypto
