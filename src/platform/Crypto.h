#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <expected>
#include <thread>

namespace vk::crypto {

enum class CryptoError {
    invalidKey,            // not a 32-byte key
    invalidNonce,          // not a 12-byte nonce
    randomUnavailable,     // the system generator failed; there is no weaker fallback
    malformed,             // sealed box shorter than nonce + tag
    authenticationFailed,  // wrong key, or the box was altered
    internal,              // the cipher library refused the operation
};

inline constexpr qsizetype aesKeySize = 32;
inline constexpr qsizetype gcmNonceSize = 12;
inline constexpr qsizetype gcmTagSize = 16;
inline constexpr qsizetype gcmOverhead = gcmNonceSize + gcmTagSize;

// Bytes from the system's cryptographically secure generator.
std::expected<QByteArray, CryptoError> randomBytes(qsizetype count);

// AES-256-GCM in the combined form: 12-byte nonce, ciphertext, 16-byte tag. No additional data.
std::expected<QByteArray, CryptoError> seal(const QByteArray& key, QByteArrayView plaintext);
// The same with a caller-chosen nonce (known-answer tests).
std::expected<QByteArray, CryptoError> seal(const QByteArray& key, QByteArrayView plaintext,
                                            const QByteArray& nonce);
std::expected<QByteArray, CryptoError> open(const QByteArray& key, QByteArrayView sealed);

QByteArray sha256(QByteArrayView data);
// Lower-case hexadecimal digest.
QString sha256Hex(QByteArrayView data);

// Constant-time comparison for secrets (OAuth state, verifiers).
bool constantTimeEquals(QByteArrayView a, QByteArrayView b);

// Readies the cipher library on a thread of its own while its owner goes on: the library reads
// its configuration and seeds its generators on first use, which costs a few milliseconds that
// would otherwise fall on the first key exchange with the keyring. Nothing depends on it having
// run. The destructor waits for the thread, so the library is never torn down under it.
class BackgroundWarmUp {
public:
    BackgroundWarmUp();
    ~BackgroundWarmUp();
    BackgroundWarmUp(const BackgroundWarmUp&) = delete;
    BackgroundWarmUp& operator=(const BackgroundWarmUp&) = delete;

private:
    std::thread thread_;
};

}  // namespace vk::crypto
