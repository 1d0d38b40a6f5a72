// The binary property-list codec: every kind of value round-trips, and input whose shared
// references or nesting would cost more than the caller allows is refused, not expanded.
#include "platform/BinaryPropertyList.h"

#include "common/SharedReferenceTree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vk::test {
namespace {

using Plist = BinaryPropertyList;
using Value = Plist::Value;

// Wraps the elements as one array value, so nested cases read as they are shaped; array({}) is an
// empty array.
Value array(std::vector<Value> elements) {
    return Value{Plist::Array(std::move(elements))};
}

TEST(BinaryPropertyListTest, EveryKindOfValueRoundTrips) {
    // The integers sit at the edges of the format's widths: 255 is the last to fit one byte,
    // 65'536 the first beyond two, 4'294'967'296 the first beyond four. Both fractions are exact
    // in binary, so comparing with equality is sound. The byte string needs its explicit length
    // because it starts with a zero byte.
    const Value top = array({
        Value{true},
        Value{false},
        Value{std::int64_t{0}},
        Value{std::int64_t{255}},
        Value{std::int64_t{65'536}},
        Value{std::int64_t{4'294'967'296}},
        Value{std::int64_t{-1}},
        Value{std::numeric_limits<std::int64_t>::min()},
        Value{std::numeric_limits<std::int64_t>::max()},
        Value{-0.5},
        Value{Plist::Date{736'000'000.25}},
        Value{QString()},
        Value{QStringLiteral("ascii")},
        Value{QStringLiteral("Zürich ✓")},
        Value{QString(20, QLatin1Char('x'))},  // a length that follows the marker
        Value{QByteArray("\0\x01\xFF", 3)},
        array({}),
        Value{Plist::Dictionary{{QStringLiteral("b"), Value{std::int64_t{1}}},
                                {QStringLiteral("a"), array({Value{QStringLiteral("ascii")}})}}},
    });
    const QByteArray encoded = Plist::encode(top);
    EXPECT_TRUE(encoded.startsWith("bplist00"));
    EXPECT_EQ(Plist::decode(encoded, Plist::Limits{}), top);
}

TEST(BinaryPropertyListTest, SharedReferencesBeyondTheBudgetAreRefused) {
    // Unbounded depth, so that only the sharing decides.
    const Plist::Limits deep{.maximumDepth = 64};
    // Each level refers twice to the next, so a few bytes per level double the expanded tree: 24
    // levels would end in 2^23 leaves.
    EXPECT_EQ(Plist::decode(sharedReferenceTree(24), deep),
              std::unexpected(Plist::Refusal::beyondLimits));

    // Three levels share four times in all: within a budget of four, beyond one of three.
    const QByteArray small = sharedReferenceTree(3);
    const Value leaf = array({});
    const Value middle = array({leaf, leaf});
    // The first use of a container is free and each later one costs one. The second middle costs
    // 1, the second leaf in the first middle 1, and both leaves in the second middle 2, which
    // makes 4.
    EXPECT_EQ(Plist::decode(small, {.maximumSharedContainers = 4}), array({middle, middle}));
    EXPECT_EQ(Plist::decode(small, {.maximumSharedContainers = 3}),
              std::unexpected(Plist::Refusal::beyondLimits));
}

TEST(BinaryPropertyListTest, EachLimitRefusesWhatGoesBeyondIt) {
    // Three arrays inside one another, the innermost empty, so the depth is 3.
    const QByteArray nested = Plist::encode(array({array({array({})})}));
    // The array and its two strings make 3 values. The text is 200 characters, counted at two
    // bytes each as UTF-16: 400 bytes, although ASCII takes half of that in the encoded data.
    const QByteArray strings = Plist::encode(
        array({Value{QString(100, QLatin1Char('a'))}, Value{QString(100, QLatin1Char('b'))}}));
    struct Case {
        const char* name;
        const QByteArray& data;
        Plist::Limits limits;
        bool refused;
    };
    // Limits are inclusive: each pair accepts the exact size and refuses when the limit is one
    // lower. Fields not named keep their defaults, so one limit decides each case.
    const std::vector<Case> cases = {
        {"depth at the limit", nested, {.maximumDepth = 3}, false},
        {"depth beyond", nested, {.maximumDepth = 2}, true},
        {"values at the limit", strings, {.maximumValues = 3}, false},
        {"values beyond", strings, {.maximumValues = 2}, true},
        {"text at the limit (as UTF-16)", strings, {.maximumTextBytes = 400}, false},
        {"text beyond", strings, {.maximumTextBytes = 399}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = Plist::decode(c.data, c.limits);
        if (c.refused) {
            EXPECT_EQ(decoded, std::unexpected(Plist::Refusal::beyondLimits));
        } else {
            EXPECT_TRUE(decoded.has_value());
        }
    }
}

TEST(BinaryPropertyListTest, InputThatBreaksTheFormatIsMalformed) {
    const QByteArray valid = Plist::encode(array({Value{std::int64_t{7}}}));
    // The trailer is found by counting back from the end, so losing the last byte shifts each
    // field in it.
    QByteArray truncated = valid.left(valid.size() - 1);
    QByteArray topBeyondObjects = valid;
    // The last eight bytes hold the offset table's position; the byte before them is the lowest of
    // the top object's index. The file has two objects, so index 5 points at none.
    topBeyondObjects[topBeyondObjects.size() - 9] = '\x05';
    QByteArray selfReference = valid;  // the array's one element is the array
    // The header takes bytes 0 to 7 and the array's marker byte 8, so byte 9 is its element
    // reference. Object 0 is the array, and following the reference would never end.
    selfReference[9] = '\x00';
    QByteArray numericKey =
        Plist::encode(Value{Plist::Dictionary{{QStringLiteral("k"), Value{std::int64_t{1}}}}});
    numericKey[9] = '\x02';  // the key's reference points at the value, an integer
    QByteArray unknownMarker = valid;
    // Byte 10 follows the array's marker and single reference, so it is the integer's marker.
    unknownMarker[10] = '\x80';  // a UID
    struct Case {
        const char* name;
        QByteArray data;
    };
    for (const Case& c : std::vector<Case>{{"empty", {}},
                                           {"XML", "<?xml version=\"1.0\"?><plist/>"},
                                           {"truncated", truncated},
                                           {"top object beyond the objects", topBeyondObjects},
                                           {"an array holding itself", selfReference},
                                           {"a key that is no string", numericKey},
                                           {"an unknown object kind", unknownMarker}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Plist::decode(c.data, Plist::Limits{}),
                  std::unexpected(Plist::Refusal::malformed));
    }
    // The unaltered bytes still decode, which shows that the refusals above come from the changes
    // made to them.
    EXPECT_TRUE(Plist::decode(valid, Plist::Limits{}).has_value());
}

}  // namespace
}  // namespace vk::test
