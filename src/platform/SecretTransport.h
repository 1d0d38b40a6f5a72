#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// The encryption of secrets on their way between this process and the Secret Service: a
// Diffie-Hellman exchange in the 1024-bit MODP group of RFC 2409 (generator 2), its shared value
// left-padded to 128 bytes and run through HKDF-SHA256 (no salt, no info) to an AES-128 key, and
// each secret sent AES-128-CBC with PKCS#7 padding under a fresh 16-byte IV.
namespace vk::secret_transport {

inline constexpr char algorithm[] = "dh-ietf1024-sha256-aes128-cbc-pkcs7";
inline constexpr qsizetype groupSize = 128;
inline constexpr qsizetype keySize = 16;
inline constexpr qsizetype ivSize = 16;

// A private exponent and its public value, both big-endian. The private part is wiped when the
// pair goes.
class KeyPair {
public:
    // A fresh random pair; nullopt when the generator or the arithmetic fails.
    static std::optional<KeyPair> generate();
    // The pair of a given private exponent (known-answer tests).
    static std::optional<KeyPair> fromPrivate(const QByteArray& privateKey);

    KeyPair(KeyPair&& other) noexcept;
    KeyPair& operator=(KeyPair&& other) noexcept;
    KeyPair(const KeyPair&) = delete;
    KeyPair& operator=(const KeyPair&) = delete;
    ~KeyPair();

    // 128 bytes, left-padded with zeros.
    const QByteArray& publicKey() const { return publicKey_; }

    // The AES key shared with the holder of `peerPublic`; nullopt for a peer value outside
    // 2 .. p-2 (which would force a guessable secret) or when the arithmetic fails.
    std::optional<QByteArray> deriveKey(QByteArrayView peerPublic) const;

private:
    KeyPair(QByteArray privateKey, QByteArray publicKey);
    QByteArray privateKey_;
    QByteArray publicKey_;
};

// AES-128-CBC with PKCS#7 padding. nullopt for a key or IV of the wrong size, or (decrypting) a
// ciphertext whose padding does not check out.
std::optional<QByteArray> encrypt(const QByteArray& key, QByteArrayView plaintext,
                                  const QByteArray& iv);
std::optional<QByteArray> decrypt(const QByteArray& key, QByteArrayView ciphertext,
                                  const QByteArray& iv);

}  // namespace vk::secret_transport
