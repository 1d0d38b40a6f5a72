// Known answers for the encryption of secrets between this process and the Secret Service. The
// expected figures were computed apart from this code (Python: pow() in the RFC 2409 1024-bit
// group, HMAC-based HKDF-SHA256, AES-128-CBC with PKCS#7 padding).
#include "platform/Crypto.h"
#include "platform/HexBytes.h"
#include "platform/SecretTransport.h"

#include <gtest/gtest.h>

#include <optional>

namespace vk::test {
namespace {

namespace transport = secret_transport;

// Our private exponent; the service's is 173 (0xad), chosen because the shared value then begins
// with a zero byte, which the key derivation must keep.
const QByteArray ourPrivate = hex(
    "b4409dc2d45c940f49c084d4d9feb36072dba9fa3160ef80f25cc6fb2e8f5231b4409dc2d45c940f49c084d4d9fe"
    "b36072dba9fa3160ef80f25cc6fb2e8f5231");
const QByteArray theirPrivate = hex("ad");
const QByteArray sharedKey = hex("d7b7e5d8b5c53c5f9ead8273d89af39b");
const QByteArray iv = hex("000102030405060708090a0b0c0d0e0f");

TEST(SecretTransportTest, KeyAgreementMatchesTheIndependentlyComputedKey) {
    const auto ours = transport::KeyPair::fromPrivate(ourPrivate);
    const auto theirs = transport::KeyPair::fromPrivate(theirPrivate);
    ASSERT_TRUE(ours && theirs);
    ASSERT_EQ(ours->publicKey().size(), 128);
    ASSERT_EQ(theirs->publicKey().size(), 128) << "a small public value is left-padded";
    EXPECT_EQ(crypto::sha256Hex(ours->publicKey()),
              QStringLiteral("c481ccca14fbe1cb7afe6d6d56ab2fb5ca8298ef0eb18dc6dbbb73a683f1def7"));
    EXPECT_EQ(crypto::sha256Hex(theirs->publicKey()),
              QStringLiteral("bc879ea1c9c2e767433850de8e0a4b2f6b932767e35c5840807979ceed1a7c01"));

    // Both sides arrive at the same key; dropping the shared value's leading zero byte would give
    // 630448c2efa708738debc2eaa0e02d92 instead.
    EXPECT_EQ(ours->deriveKey(theirs->publicKey()), sharedKey);
    EXPECT_EQ(theirs->deriveKey(ours->publicKey()), sharedKey);
}

TEST(SecretTransportTest, GeneratedPairsAreFreshAndAgree) {
    const auto first = transport::KeyPair::generate();
    const auto second = transport::KeyPair::generate();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->publicKey(), second->publicKey());
    const auto key = first->deriveKey(second->publicKey());
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), transport::keySize);
    EXPECT_EQ(second->deriveKey(first->publicKey()), key);
}

TEST(SecretTransportTest, DegeneratePeerValuesAreRefused) {
    const auto ours = transport::KeyPair::fromPrivate(ourPrivate);
    ASSERT_TRUE(ours);
    const QByteArray prime = hex(
        "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A0879"
        "8E3404DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B"
        "0BFF5CB6F406B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF");
    QByteArray primeMinusOne = prime;
    primeMinusOne.back() = static_cast<char>(0xfe);
    // Each of these pins the shared value to 0, 1 or p-1 whatever our exponent.
    for (const QByteArray& peer : {QByteArray(), hex("00"), hex("01"), primeMinusOne, prime}) {
        EXPECT_EQ(ours->deriveKey(peer), std::nullopt) << peer.toHex().right(8).constData();
    }
}

TEST(SecretTransportTest, SecretsAreSentCbcWithPkcs7Padding) {
    struct Case {
        QByteArray plaintext;
        const char* ciphertext;
    };
    const Case cases[] = {
        {QByteArray("rk_live_transport\x00\x01", 19),
         "c8e57e869cf7f4cc8deefcf2a8fab01de247151537d8fc6b7bd3d3c6e7117c2b"},
        // A whole block gains a whole block of padding; nothing still gets one.
        {QByteArray("0123456789abcdef"),
         "fc2d174281347bf552dbbdea8f27d446a07cdd71eb9d6919e3ed5b97f3983af3"},
        {QByteArray(), "87c707bf8a4510bec87f868e8d741e20"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(transport::encrypt(sharedKey, c.plaintext, iv), hex(c.ciphertext));
        EXPECT_EQ(transport::decrypt(sharedKey, hex(c.ciphertext), iv), c.plaintext);
    }
}

TEST(SecretTransportTest, BadKeysIvsAndPaddingAreRefused) {
    const QByteArray ciphertext = hex("87c707bf8a4510bec87f868e8d741e20");
    EXPECT_EQ(transport::encrypt(sharedKey.left(15), "x", iv), std::nullopt);
    EXPECT_EQ(transport::encrypt(sharedKey, "x", iv.left(8)), std::nullopt);
    EXPECT_EQ(transport::decrypt(sharedKey, ciphertext, iv.left(15)), std::nullopt);
    // The wrong key leaves padding that does not check out (for this block).
    EXPECT_EQ(transport::decrypt(hex("00000000000000000000000000000000"), ciphertext, iv),
              std::nullopt);
    EXPECT_EQ(transport::decrypt(sharedKey, ciphertext.left(15), iv), std::nullopt);
}

}  // namespace
}  // namespace vk::test
