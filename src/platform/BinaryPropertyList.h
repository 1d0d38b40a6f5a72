#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <expected>
#include <utility>
#include <variant>
#include <vector>

namespace vk {

// The binary property-list format ("bplist00") of the small values we keep in the keyring and the
// preferences: a header, the objects, a table of object offsets and a 32-byte trailer naming the
// sizes of offsets and object references, the number of objects, the top object and where the
// table starts. Integers are big-endian.
//
// The format lets any number of references share one object, so a few hundred bytes can describe
// a tree of millions of nodes (each array holding two references to the one below). The reader
// therefore counts what it produces, a shared object once per reference, and refuses input that
// goes beyond the caller's limits before it has cost more than those limits allow. It checks
// every offset and length against the input and never recurses deeper than the depth limit.
class BinaryPropertyList {
public:
    // Seconds since 2001-01-01 00:00:00 UTC, as the format stores dates.
    struct Date {
        double referenceSeconds = 0;

        friend bool operator==(const Date&, const Date&) = default;
    };

    struct Value;
    struct DictionaryEntry;
    using Array = std::vector<Value>;
    // Entries in stored order. Keys must be strings; a key may appear twice in crafted input, so
    // readers that build a map take the last one. (A struct of our own rather than std::pair: a
    // pair holding the still incomplete Value cannot be instantiated by every compiler.)
    using Dictionary = std::vector<DictionaryEntry>;

    struct Value {
        std::variant<bool, std::int64_t, double, Date, QString, QByteArray, Array, Dictionary> data;

        template <typename T>
        const T* as() const {
            return std::get_if<T>(&data);
        }

        friend bool operator==(const Value&, const Value&) = default;
    };

    struct DictionaryEntry {
        QString key;
        Value value;

        friend bool operator==(const DictionaryEntry&, const DictionaryEntry&) = default;
    };

    struct Limits {
        int maximumDepth = 8;                       // arrays and dictionaries inside each other
        std::uint64_t maximumValues = 100'000;      // every value and key produced
        std::uint64_t maximumTextBytes = 1 << 20;   // string (as UTF-16) and data bytes produced
        std::uint64_t maximumSharedContainers = 8;  // references to an already produced container
    };

    enum class Refusal {
        malformed,     // not a binary property list, or one that breaks the format's rules
        beyondLimits,  // well formed, but it would produce more than the limits allow
    };

    // The top object. Integers are read as signed 64-bit values (a 128-bit one only when its value
    // fits); strings of one byte per character as Latin-1; sets, UIDs and null objects are
    // refused as malformed, as is an object that contains itself.
    static std::expected<Value, Refusal> decode(QByteArrayView data, const Limits& limits);

    // The binary form of `top`, with equal strings and the two Booleans written once. Throws only
    // std::bad_alloc.
    static QByteArray encode(const Value& top);
};

}  // namespace vk
