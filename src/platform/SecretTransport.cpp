/*
 * Does the arithmetic and the cipher work behind an encrypted exchange of secrets, using OpenSSL.
 * A KeyPair is made by generate or fromPrivate, its public half goes to the peer, and deriveKey
 * turns the peer's public value into the key that encrypt and decrypt take. Numbers pass between
 * OpenSSL and QByteArray as big-endian bytes through toBignum and toBytes. Failures come back as
 * nullopt or a null pointer, and buffers that held private or shared values are wiped once they
 * are done with.
 */
#include "platform/SecretTransport.h"

#include "platform/OpenSslSupport.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace vk::secret_transport {

namespace {

// Clears the number's memory before freeing it, since private exponents and shared values are held
// this way too.
struct BignumDeleter {
    void operator()(BIGNUM* number) const { BN_clear_free(number); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumDeleter>;

struct BnContextDeleter {
    void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};
using BnContext = std::unique_ptr<BN_CTX, BnContextDeleter>;

struct PkeyContextDeleter {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, PkeyContextDeleter>;

using openssl::bytes;
using openssl::CipherContext;

// Wipes a buffer of key material before it is released.
void wipe(QByteArray& buffer) {
    // QByteArray shares its data between copies, and data() on a shared buffer detaches first, so
    // only the new copy would be wiped. Pass a buffer that has no other owner.
    if (!buffer.isEmpty()) {
        OPENSSL_cleanse(buffer.data(), static_cast<size_t>(buffer.size()));
    }
    buffer.clear();
}

Bignum prime() {
    return Bignum(BN_get_rfc2409_prime_1024(nullptr));
}

// Reads the bytes as an unsigned number; leading zeros do not matter and empty input gives 0,
// which deriveKey then turns down as a peer value.
Bignum toBignum(QByteArrayView big) {
    return Bignum(BN_bin2bn(bytes(big.data()), static_cast<int>(big.size()), nullptr));
}

// Writes at the full group width: the value 5 becomes 127 zero bytes and then 05. The padding
// matters for the shared value, because both sides must hash the same 128 bytes even when the
// number is shorter. A number too wide for the buffer gives nullopt.
std::optional<QByteArray> toBytes(const BIGNUM* number) {
    QByteArray out(groupSize, '\0');
    if (BN_bn2binpad(number, bytes(out.data()), static_cast<int>(groupSize)) != groupSize) {
        return std::nullopt;
    }
    return out;
}

// base^exponent mod p, with the exponent (always the private one) treated in constant time.
Bignum power(const BIGNUM* base, const BIGNUM* exponent, const BIGNUM* modulus) {
    const BnContext context(BN_CTX_new());
    Bignum result(BN_new());
    if (!context || !result ||
        BN_mod_exp_mont_consttime(result.get(), base, exponent, modulus, context.get(), nullptr) !=
            1) {
        return nullptr;
    }
    return result;
}

std::optional<QByteArray> hkdf(QByteArray& input) {
    const PkeyContext context(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    QByteArray key(keySize, '\0');
    // Goes in as the room in key and comes back as the bytes written, hence the comparison after
    // the derivation.
    size_t length = static_cast<size_t>(keySize);
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_hkdf_md(context.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set1_hkdf_key(context.get(), bytes(input.constData()),
                                   static_cast<int>(input.size())) != 1 ||
        EVP_PKEY_derive(context.get(), bytes(key.data()), &length) != 1 ||
        length != static_cast<size_t>(keySize)) {
        return std::nullopt;
    }
    return key;
}

std::optional<QByteArray> crypt(bool encrypting, const QByteArray& key, QByteArrayView input,
                                const QByteArray& iv) {
    // OpenSSL gets bare pointers here and reads 16 bytes from each, so a shorter key or IV would
    // be read past its end.
    if (key.size() != keySize || iv.size() != ivSize) {
        return std::nullopt;
    }
    const CipherContext context(EVP_CIPHER_CTX_new());
    if (!context ||
        EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, bytes(key.constData()),
                          bytes(iv.constData()), encrypting ? 1 : 0) != 1) {
        return std::nullopt;
    }
    // Padding adds 1 to 16 bytes, so one extra block is enough: 16 bytes of input grow to 32, and
    // 20 bytes also to 32 within a buffer of 36.
    QByteArray out(input.size() + ivSize, '\0');
    int written = 0;
    int last = 0;
    if (EVP_CipherUpdate(context.get(), bytes(out.data()), &written, bytes(input.data()),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), bytes(out.data()) + written, &last) != 1) {
        // A decryption that fails at the final padding check may already have written plaintext of
        // earlier blocks.
        wipe(out);
        return std::nullopt;
    }
    out.truncate(written + last);
    return out;
}

}  // namespace

KeyPair::KeyPair(QByteArray privateKey, QByteArray publicKey)
    : privateKey_(std::move(privateKey)), publicKey_(std::move(publicKey)) {}

// Leaves the source empty, so the private key has one owner and is wiped once, by the last one.
KeyPair::KeyPair(KeyPair&& other) noexcept
    : privateKey_(std::exchange(other.privateKey_, {})),
      publicKey_(std::exchange(other.publicKey_, {})) {}

KeyPair& KeyPair::operator=(KeyPair&& other) noexcept {
    // Without this check, assigning a pair to itself would wipe its own private key.
    if (this != &other) {
        wipe(privateKey_);
        privateKey_ = std::exchange(other.privateKey_, {});
        publicKey_ = std::exchange(other.publicKey_, {});
    }
    return *this;
}

KeyPair::~KeyPair() {
    wipe(privateKey_);
}

std::optional<KeyPair> KeyPair::generate() {
    const Bignum p = prime();
    Bignum exponent(BN_secure_new());
    if (!p || !exponent) {
        return std::nullopt;
    }
    // A private exponent in 2 .. p-2.
    Bignum range(BN_dup(p.get()));
    // The draw lies in 0 .. range-1, so with range p-3 and 2 added it ends at p-2. With p = 23 the
    // range is 20, the draw 0 .. 19 and the exponent 2 .. 21.
    if (!range || BN_sub_word(range.get(), 3) != 1 ||
        BN_priv_rand_range(exponent.get(), range.get()) != 1 ||
        BN_add_word(exponent.get(), 2) != 1) {
        return std::nullopt;
    }
    auto privateKey = toBytes(exponent.get());
    if (!privateKey) {
        return std::nullopt;
    }
    auto pair = fromPrivate(*privateKey);
    wipe(*privateKey);
    return pair;
}

std::optional<KeyPair> KeyPair::fromPrivate(const QByteArray& privateKey) {
    const Bignum p = prime();
    const Bignum exponent = toBignum(privateKey);
    const Bignum generator(BN_new());
    if (!p || !exponent || !generator || BN_set_word(generator.get(), 2) != 1) {
        return std::nullopt;
    }
    BN_set_flags(exponent.get(), BN_FLG_CONSTTIME);
    const Bignum publicValue = power(generator.get(), exponent.get(), p.get());
    auto publicKey = publicValue ? toBytes(publicValue.get()) : std::nullopt;
    if (!publicKey) {
        return std::nullopt;
    }
    // Kept at its full width, written in place: no reallocation leaves a copy behind.
    QByteArray padded(qMax(groupSize, privateKey.size()), '\0');
    // Right-aligned, so the zeros lead and the number stays the same; an exponent longer than the
    // group width keeps its own length.
    std::copy(privateKey.cbegin(), privateKey.cend(), padded.end() - privateKey.size());
    return KeyPair(std::move(padded), std::move(*publicKey));
}

std::optional<QByteArray> KeyPair::deriveKey(QByteArrayView peerPublic) const {
    const Bignum p = prime();
    const Bignum peer = toBignum(peerPublic);
    const Bignum exponent = toBignum(privateKey_);
    Bignum upper(p ? BN_dup(p.get()) : nullptr);
    if (!p || !peer || !exponent || !upper || BN_sub_word(upper.get(), 1) != 1) {
        return std::nullopt;
    }
    // Raising 0 or 1 to a power gives the same number again, and p-1 gives only 1 or p-1, whatever
    // the private exponent is.
    if (BN_cmp(peer.get(), BN_value_one()) <= 0 || BN_cmp(peer.get(), upper.get()) >= 0) {
        return std::nullopt;
    }
    BN_set_flags(exponent.get(), BN_FLG_CONSTTIME);
    const Bignum shared = power(peer.get(), exponent.get(), p.get());
    auto sharedBytes = shared ? toBytes(shared.get()) : std::nullopt;
    if (!sharedBytes) {
        return std::nullopt;
    }
    auto key = hkdf(*sharedBytes);
    wipe(*sharedBytes);
    return key;
}

std::optional<QByteArray> encrypt(const QByteArray& key, QByteArrayView plaintext,
                                  const QByteArray& iv) {
    return crypt(true, key, plaintext, iv);
}

std::optional<QByteArray> decrypt(const QByteArray& key, QByteArrayView ciphertext,
                                  const QByteArray& iv) {
    return crypt(false, key, ciphertext, iv);
}

}  // namespace vk::secret_transport
