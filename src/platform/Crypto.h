#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <expected>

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

}  // namespace vk::crypto
