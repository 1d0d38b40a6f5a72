/*
 * Pins down the sealed box format, nonce then ciphertext then tag, by comparing seal and open with
 * published AES-256-GCM answers, and then checks how bad input is refused. A box too short to hold
 * a nonce and a tag is malformed, while a long enough one that was changed fails authentication;
 * wrong key and nonce sizes have errors of their own. The four-block answer also serves as the
 * valid box that later tests alter. Random bytes, SHA-256 and the constant-time comparison are
 * covered at the end.
 */
#include "common/ExpectedError.h"
#include "platform/Crypto.h"
#include "platform/HexBytes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vk::test {
namespace {

// Comparing hex text instead of raw bytes makes a failed expectation readable.
std::string hexOf(const QByteArray& bytes) {
    return bytes.toHex().toStdString();
}

// AES-256-GCM vectors with a 96-bit IV and no additional data: Test Cases 13, 14 and 15 of
// McGrew & Viega, "The Galois/Counter Mode of Operation (GCM)", appendix B.
struct KnownAnswer {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores; the other fields are hexadecimal text.
    const char* name;
    const char* key;
    const char* nonce;
    const char* plaintext;
    const char* ciphertext;
    const char* tag;

    // GoogleTest finds this by argument-dependent lookup and prints the name rather than a dump of
    // the struct.
    friend void PrintTo(const KnownAnswer& a, std::ostream* os) { *os << a.name; }
};

const KnownAnswer knownAnswers[] = {
    {"TestCase13_EmptyPlaintext",
     "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"TestCase14_OneBlock", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "00000000000000000000000000000000",
     "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"TestCase15_FourBlocks", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
     "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
};

class GcmKnownAnswerTest : public ::testing::TestWithParam<KnownAnswer> {};

TEST_P(GcmKnownAnswerTest, SealsToNonceCiphertextTagAndOpensBack) {
    const KnownAnswer& vector = GetParam();
    const QByteArray key = hex(vector.key);
    const QByteArray nonce = hex(vector.nonce);
    const QByteArray plaintext = hex(vector.plaintext);
    // With the empty plaintext this is 12 + 0 + 16 = 28 bytes, and with four blocks 12 + 64 + 16 =
    // 92.
    const QByteArray expected = nonce + hex(vector.ciphertext) + hex(vector.tag);

    // The nonce is passed in because a fresh one would make the output impossible to compare with
    // a fixed answer.
    const auto sealed = crypto::seal(key, plaintext, nonce);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(hexOf(*sealed), hexOf(expected));

    // Opens the published box, not the one just sealed, so an error that seal and open share can't
    // cancel itself out.
    const auto opened = crypto::open(key, expected);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(hexOf(*opened), hexOf(plaintext));
}

INSTANTIATE_TEST_SUITE_P(McGrewViega, GcmKnownAnswerTest, ::testing::ValuesIn(knownAnswers),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

QByteArray testCase15Sealed() {
    // Refers to the table by position: a new entry must go after this one, or the tests below
    // would alter a different box.
    const KnownAnswer& vector = knownAnswers[2];
    return hex(vector.nonce) + hex(vector.ciphertext) + hex(vector.tag);
}

TEST(CryptoOpen, RejectsEveryAlteredPartAndTheWrongKey) {
    const QByteArray key = hex(knownAnswers[2].key);
    const QByteArray sealed = testCase15Sealed();
    // First nonce byte, first and last ciphertext bytes, first and last tag bytes.
    for (const qsizetype position : {qsizetype{0}, qsizetype{11}, qsizetype{12}, sealed.size() - 17,
                                     sealed.size() - 16, sealed.size() - 1}) {
        // Each pass starts from an intact copy, so exactly one bit differs. In the 92-byte box the
        // positions are 0 and 11 (nonce), 12 and 75 (ciphertext), 76 and 91 (tag).
        QByteArray altered = sealed;
        altered[position] = static_cast<char>(altered[position] ^ 0x01);
        EXPECT_EQ(errorOf(crypto::open(key, altered)), crypto::CryptoError::authenticationFailed)
            << "byte " << position;
    }

    QByteArray otherKey = key;
    otherKey[0] = static_cast<char>(otherKey[0] ^ 0x80);
    EXPECT_EQ(errorOf(crypto::open(otherKey, sealed)), crypto::CryptoError::authenticationFailed);

    // Dropping the last tag byte still leaves more than the overhead, so it is an altered box.
    EXPECT_EQ(errorOf(crypto::open(key, sealed.left(sealed.size() - 1))),
              crypto::CryptoError::authenticationFailed);
}

TEST(CryptoOpen, BoxShorterThanNonceAndTagIsMalformed) {
    const QByteArray key(crypto::aesKeySize, '\x07');
    // The largest size here is 27, one byte less than the 12-byte nonce and 16-byte tag need
    // together.
    for (const qsizetype size : {qsizetype{0}, qsizetype{1}, crypto::gcmOverhead - 1}) {
        EXPECT_EQ(errorOf(crypto::open(key, QByteArray(size, '\0'))),
                  crypto::CryptoError::malformed)
            << size;
    }
    // Exactly nonce + tag is well formed (an empty message); a forged one fails authentication.
    EXPECT_EQ(errorOf(crypto::open(key, QByteArray(crypto::gcmOverhead, '\0'))),
              crypto::CryptoError::authenticationFailed);
}

TEST(CryptoKeys, EveryOperationRefusesAKeyThatIsNot32Bytes) {
    const QByteArray nonce(crypto::gcmNonceSize, '\0');
    // The box and the nonce are both valid, which leaves the key as the only possible reason for a
    // refusal.
    const QByteArray sealed = testCase15Sealed();
    // 16 bytes would be a proper AES-128 key, yet it is refused too: a shorter key must not
    // quietly select a weaker cipher.
    for (const qsizetype size : {qsizetype{0}, qsizetype{16}, qsizetype{31}, qsizetype{33}}) {
        const QByteArray key(size, '\x01');
        EXPECT_EQ(errorOf(crypto::seal(key, "text")), crypto::CryptoError::invalidKey) << size;
        EXPECT_EQ(errorOf(crypto::seal(key, "text", nonce)), crypto::CryptoError::invalidKey)
            << size;
        EXPECT_EQ(errorOf(crypto::open(key, sealed)), crypto::CryptoError::invalidKey) << size;
    }
}

TEST(CryptoKeys, SealRefusesANonceThatIsNot12Bytes) {
    const QByteArray key(crypto::aesKeySize, '\x01');
    // GCM as such can work with other nonce lengths, but the box has no length field, so open can
    // only split it if the nonce has a fixed size.
    for (const qsizetype size :
         {qsizetype{0}, qsizetype{8}, qsizetype{11}, qsizetype{13}, qsizetype{16}}) {
        EXPECT_EQ(errorOf(crypto::seal(key, "text", QByteArray(size, '\0'))),
                  crypto::CryptoError::invalidNonce)
            << size;
    }
}

TEST(CryptoSeal, FreshNonceEachTimeAndRoundTrips) {
    const auto key = crypto::randomBytes(crypto::aesKeySize);
    ASSERT_TRUE(key.has_value());

    // An empty message is legal and still yields a full nonce and tag, so its box is exactly the
    // overhead long.
    const auto empty = crypto::seal(*key, QByteArrayView());
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->size(), crypto::gcmOverhead);
    const auto openedEmpty = crypto::open(*key, *empty);
    ASSERT_TRUE(openedEmpty.has_value());
    EXPECT_TRUE(openedEmpty->isEmpty());

    static constexpr char recordText[] = "{\"schemaVersion\":1,\"amount\":\"12.34\"}\0tail";
    // The explicit length keeps the embedded NUL and the text behind it and drops only the
    // literal's terminator: 41 bytes, which seal to 69. Code that treated the record as a C string
    // would lose the tail.
    const QByteArray record(recordText, sizeof recordText - 1);
    const auto first = crypto::seal(*key, record);
    const auto second = crypto::seal(*key, record);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(first->size(), record.size() + crypto::gcmOverhead);
    // Reusing a nonce under one key breaks GCM; two seals of one record must not share it.
    EXPECT_NE(first->left(crypto::gcmNonceSize), second->left(crypto::gcmNonceSize));
    const auto opened = crypto::open(*key, *second);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, record);
}

TEST(CryptoRandom, ReturnsTheRequestedCountOfFreshBytes) {
    // Asking for nothing succeeds with an empty array; it is not an error.
    const auto none = crypto::randomBytes(0);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->isEmpty());

    const auto a = crypto::randomBytes(32);
    const auto b = crypto::randomBytes(32);
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(a->size(), 32);
    // Two honest draws of 256 bits practically never coincide, so equality would mean a repeating
    // generator.
    EXPECT_NE(*a, *b);
}

TEST(CryptoDigest, Sha256OfPublishedInputs) {
    EXPECT_EQ(crypto::sha256Hex("abc"),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(crypto::sha256Hex(QByteArrayView()),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    // The raw digest, encoded here, must agree with the ready-made hex form above.
    EXPECT_EQ(hexOf(crypto::sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(CryptoCompare, ConstantTimeEqualsComparesContentAndLength) {
    struct Case {
        QByteArray a;
        QByteArray b;
        bool equal;
    };
    // In the last pair the bytes differ only after a NUL, so a comparison that stopped there would
    // wrongly call them equal.
    const Case cases[] = {
        {"state-1234", "state-1234", true},
        {"state-1234", "state-1235", false},
        {"state-1234", "xtate-1234", false},
        {"state-1234", "state-123", false},  // a prefix is not a match
        {"", "", true},
        {"", "a", false},
        {QByteArray("a\0b", 3), QByteArray("a\0c", 3), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(crypto::constantTimeEquals(c.a, c.b), c.equal)
            << c.a.toHex().constData() << " vs " << c.b.toHex().constData();
        // Swapping the arguments tries each unequal length both ways, with the shorter value first
        // and then second.
        EXPECT_EQ(crypto::constantTimeEquals(c.b, c.a), c.equal);
    }
}

}  // namespace
}  // namespace vk::test
