/*
 * Converts between binary property list bytes and a tree of values. Decoding checks the trailer
 * first, then follows object references from the top object through the offset table, checking
 * each position against the data and each step against the caller's limits. Encoding runs the
 * other way: it flattens the tree into numbered objects, and fixes the widths of references and
 * offsets only when all objects are known. Reader and Writer both gather state as they go, so each
 * instance serves a single conversion.
 */
#include "platform/BinaryPropertyList.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <map>
#include <optional>
#include <unordered_set>

namespace vk {

namespace {

using Ref = std::uint64_t;
using Value = BinaryPropertyList::Value;
using Refusal = BinaryPropertyList::Refusal;

constexpr std::uint64_t headerSize = 8;
constexpr std::uint64_t trailerSize = 32;

// ---------------------------------------------------------------------------------------------
// Reader.
// ---------------------------------------------------------------------------------------------

class Reader {
public:
    // The view does not own its bytes, which must stay alive until read() returns. The counters
    // are never reset, so a second read() would start with part of the limits spent.
    Reader(QByteArrayView data, const BinaryPropertyList::Limits& limits)
        : data_(data), limits_(limits) {}

    // The trailer comes first because every lookup depends on the widths, the object count and the
    // table position it sets.
    std::expected<Value, Refusal> read() {
        if (!readTrailer()) {
            return std::unexpected(Refusal::malformed);
        }
        return value(top_, 0);
    }

private:
    struct Container {
        std::uint64_t refsAt = 0;
        std::uint64_t count = 0;  // elements, or entries of a dictionary (keys, then values)
    };

    // Does no bounds check of its own: the caller must have shown that the position lies inside
    // the data.
    std::uint8_t byteAt(std::uint64_t position) const {
        return static_cast<std::uint8_t>(data_[static_cast<qsizetype>(position)]);
    }

    // A big-endian number of `size` bytes lying wholly before `end`.
    std::optional<std::uint64_t> number(std::uint64_t position, unsigned size,
                                        std::uint64_t end) const {
        // `position > end` is tested before the subtraction, which would otherwise wrap around to
        // a huge unsigned number.
        if (size == 0 || size > 8 || end > static_cast<std::uint64_t>(data_.size()) ||
            position > end || size > end - position) {
            return std::nullopt;
        }
        std::uint64_t result = 0;
        // The bytes 01 02 give (1 << 8) | 2 = 258.
        for (unsigned i = 0; i < size; ++i) {
            result = (result << 8) | byteAt(position + i);
        }
        return result;
    }

    bool readTrailer() {
        const auto length = static_cast<std::uint64_t>(data_.size());
        // Guarantees that the subtraction below cannot wrap and that the whole trailer can be
        // read.
        if (length < headerSize + trailerSize || !data_.startsWith("bplist00")) {
            return false;
        }
        const std::uint64_t trailer = length - trailerSize;
        // Within the trailer, byte 6 is the offset width and byte 7 the reference width; object
        // count, top object and table position follow as 8-byte numbers at 8, 16 and 24.
        offsetSize_ = byteAt(trailer + 6);
        refSize_ = byteAt(trailer + 7);
        const auto objects = number(trailer + 8, 8, length);
        const auto top = number(trailer + 16, 8, length);
        const auto table = number(trailer + 24, 8, length);
        std::uint64_t tableSize = 0;
        // The optionals are tested before they are dereferenced. The table must lie between header
        // and trailer with room for every entry: 3 objects with 2-byte offsets need 6 bytes. The
        // checked multiplication keeps a huge object count from wrapping to a small size.
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8 || !objects ||
            !top || !table || *objects == 0 || *top >= *objects || *table < headerSize ||
            *table > trailer ||
            __builtin_mul_overflow(*objects, std::uint64_t{offsetSize_}, &tableSize) ||
            tableSize > trailer - *table) {
            return false;
        }
        objectCount_ = *objects;
        top_ = *top;
        objectsEnd_ = *table;
        return true;
    }

    // Where an object starts: after the header, before the offset table.
    std::optional<std::uint64_t> offsetOf(Ref object) const {
        if (object >= objectCount_) {
            return std::nullopt;
        }
        // The product cannot overflow: the object number is below objectCount_, and readTrailer()
        // has checked the full table size.
        const auto offset = number(objectsEnd_ + object * offsetSize_, offsetSize_,
                                   static_cast<std::uint64_t>(data_.size()));
        // An offset that passes points at a readable byte, so value() can fetch the marker without
        // a check.
        if (!offset || *offset < headerSize || *offset >= objectsEnd_) {
            return std::nullopt;
        }
        return offset;
    }

    // The length in a marker's low four bits, or the integer that follows when they are all set.
    // `at` moves past the marker and any such integer.
    std::optional<std::uint64_t> length(std::uint64_t& at) const {
        // For 0xA3 the length is 3. For 0xAF 0x10 0x14 the low bits are all set, so the integer
        // after it gives 20 and `at` moves three bytes.
        const unsigned info = byteAt(at) & 0x0F;
        ++at;
        if (info != 0x0F) {
            return info;
        }
        if (at >= objectsEnd_) {
            return std::nullopt;
        }
        const std::uint8_t marker = byteAt(at);
        // Only integers of 1, 2, 4 or 8 bytes can serve as a length.
        if ((marker >> 4) != 0x1 || (marker & 0x0F) > 3) {
            return std::nullopt;
        }
        const unsigned size = 1U << (marker & 0x0F);
        const auto count = number(at + 1, size, objectsEnd_);
        // Moves on even when the number could not be read, so callers must test the result before
        // they use `at`.
        at += 1 + size;
        return count;
    }

    // An array or dictionary whose references all lie within the objects.
    std::optional<Container> container(std::uint64_t at, bool dictionary) const {
        const auto count = length(at);
        std::uint64_t refs = 0;
        std::uint64_t bytes = 0;
        // Proves that the references fit before anything loops over them: a dictionary of 3
        // entries with 2-byte references needs 3 * 2 * 2 = 12 bytes. length() has to run first,
        // since it moves `at` to the first reference.
        if (!count || __builtin_mul_overflow(*count, std::uint64_t{dictionary ? 2U : 1U}, &refs) ||
            __builtin_mul_overflow(refs, std::uint64_t{refSize_}, &bytes) || at > objectsEnd_ ||
            bytes > objectsEnd_ - at) {
            return std::nullopt;
        }
        return Container{at, *count};
    }

    // Element `index` of an array; in a dictionary, key `index` (values follow after the keys).
    std::optional<Ref> ref(const Container& container, std::uint64_t index) const {
        // In a dictionary of 3 entries, indexes 0 to 2 are the keys and 3 to 5 their values.
        return number(container.refsAt + index * refSize_, refSize_, objectsEnd_);
    }

    // Counts readings, not distinct objects: an object referred to twice costs two. This bounds
    // the total work even for a small input.
    bool spendValue() { return ++values_ <= limits_.maximumValues; }

    // The sum is kept across the whole read, and one that overflows is refused like one above the
    // limit.
    bool spendText(std::uint64_t bytes) {
        return !__builtin_add_overflow(textBytes_, bytes, &textBytes_) &&
               textBytes_ <= limits_.maximumTextBytes;
    }

    std::expected<Value, Refusal> string(std::uint64_t at) {
        const unsigned type = byteAt(at) >> 4;
        const auto count = length(at);
        if (!count || at > objectsEnd_) {
            return std::unexpected(Refusal::malformed);
        }
        const std::uint64_t room = objectsEnd_ - at;
        if (type == 0x5) {  // one byte per character
            if (*count > room) {
                return std::unexpected(Refusal::malformed);
            }
            // Charged at two bytes per character, the size a QString takes in memory. The product
            // cannot overflow, as the count is no larger than the room in the data.
            if (!spendText(*count * 2)) {
                return std::unexpected(Refusal::beyondLimits);
            }
            return Value{QString::fromLatin1(
                data_.sliced(static_cast<qsizetype>(at), static_cast<qsizetype>(*count)))};
        }
        // UTF-16 code units, big-endian
        if (*count > room / 2) {
            return std::unexpected(Refusal::malformed);
        }
        if (!spendText(*count * 2)) {
            return std::unexpected(Refusal::beyondLimits);
        }
        QString text(static_cast<qsizetype>(*count), Qt::Uninitialized);
        for (std::uint64_t i = 0; i < *count; ++i) {
            // Units are taken over one by one, so a character outside the basic plane arrives as
            // its two surrogates.
            const auto unit =
                static_cast<char16_t>((byteAt(at + 2 * i) << 8) | byteAt(at + 2 * i + 1));
            text[static_cast<qsizetype>(i)] = QChar(unit);
        }
        return Value{std::move(text)};
    }

    std::expected<Value, Refusal> bytes(std::uint64_t at) {
        const auto count = length(at);
        if (!count || at > objectsEnd_ || *count > objectsEnd_ - at) {
            return std::unexpected(Refusal::malformed);
        }
        if (!spendText(*count)) {
            return std::unexpected(Refusal::beyondLimits);
        }
        // toByteArray() copies, so the value does not depend on the input staying alive.
        return Value{
            data_.sliced(static_cast<qsizetype>(at), static_cast<qsizetype>(*count)).toByteArray()};
    }

    std::optional<std::int64_t> integer(std::uint64_t at) const {
        const unsigned exponent = byteAt(at) & 0x0F;
        // The width decides the sign: one byte 0xFF is 255, while eight bytes 0xFF are -1.
        if (exponent <= 2) {  // 1, 2 or 4 bytes: unsigned
            const auto bits = number(at + 1, 1U << exponent, objectsEnd_);
            return bits ? std::optional<std::int64_t>(static_cast<std::int64_t>(*bits))
                        : std::nullopt;
        }
        if (exponent == 3) {  // 8 bytes: signed
            const auto bits = number(at + 1, 8, objectsEnd_);
            return bits ? std::optional<std::int64_t>(std::bit_cast<std::int64_t>(*bits))
                        : std::nullopt;
        }
        if (exponent == 4) {  // 16 bytes, signed: only values that fit 64 bits
            const auto high = number(at + 1, 8, objectsEnd_);
            const auto low = number(at + 9, 8, objectsEnd_);
            if (!high || !low) {
                return std::nullopt;
            }
            // The upper half may only repeat the sign bit of the lower. An upper half of 0 with
            // the top bit of the lower set would be 2^63 or more, which does not fit, and is
            // refused.
            const bool negative = (*low >> 63) != 0;
            if (*high != (negative ? std::numeric_limits<std::uint64_t>::max() : 0)) {
                return std::nullopt;
            }
            return std::bit_cast<std::int64_t>(*low);
        }
        return std::nullopt;
    }

    std::optional<double> real(std::uint64_t at) const {
        // The whole marker is compared, so only 4-byte and 8-byte reals pass; the shorter one
        // widens to double without loss.
        switch (byteAt(at)) {
            case 0x22:
                if (const auto bits = number(at + 1, 4, objectsEnd_)) {
                    return static_cast<double>(
                        std::bit_cast<float>(static_cast<std::uint32_t>(*bits)));
                }
                return std::nullopt;
            case 0x23:
                if (const auto bits = number(at + 1, 8, objectsEnd_)) {
                    return std::bit_cast<double>(*bits);
                }
                return std::nullopt;
            default:
                return std::nullopt;
        }
    }

    std::expected<Value, Refusal> containerValue(Ref object, std::uint64_t at, bool dictionary,
                                                 int depth) {
        // Only containers still being read count here. The same container named twice side by side
        // is no cycle and is read twice. Testing this before the limits makes a cycle malformed,
        // whatever the limits are.
        if (std::find(path_.begin(), path_.end(), object) != path_.end()) {
            return std::unexpected(Refusal::malformed);  // it contains itself
        }
        // The top object has depth 0, so a maximumDepth of 1 allows a top container whose elements
        // are not containers.
        if (depth >= limits_.maximumDepth) {
            return std::unexpected(Refusal::beyondLimits);
        }
        // The first reading of a container is free and each repeat counts. Repeats are expanded
        // into full copies, so the cost can double per level: ten levels of arrays that each name
        // the next one twice read the innermost 1024 times.
        if (!produced_.insert(object).second &&
            ++sharedContainers_ > limits_.maximumSharedContainers) {
            return std::unexpected(Refusal::beyondLimits);
        }
        const auto found = container(at, dictionary);
        if (!found) {
            return std::unexpected(Refusal::malformed);
        }
        path_.push_back(object);
        // The result is held rather than returned at once, so that path_ is popped after a failure
        // too.
        std::expected<Value, Refusal> result =
            dictionary ? dictionaryValue(*found, depth) : arrayValue(*found, depth);
        path_.pop_back();
        return result;
    }

    std::expected<Value, Refusal> arrayValue(const Container& array, int depth) {
        BinaryPropertyList::Array elements;
        for (std::uint64_t i = 0; i < array.count; ++i) {
            const auto element = ref(array, i);
            if (!element) {
                return std::unexpected(Refusal::malformed);
            }
            // The first refusal ends the whole read; no partial array is returned.
            std::expected<Value, Refusal> read = value(*element, depth + 1);
            if (!read) {
                return read;
            }
            elements.push_back(std::move(*read));
        }
        return Value{std::move(elements)};
    }

    std::expected<Value, Refusal> dictionaryValue(const Container& dictionary, int depth) {
        BinaryPropertyList::Dictionary entries;
        for (std::uint64_t i = 0; i < dictionary.count; ++i) {
            const auto keyRef = ref(dictionary, i);
            const auto valueRef = ref(dictionary, dictionary.count + i);
            if (!keyRef || !valueRef) {
                return std::unexpected(Refusal::malformed);
            }
            // Keys go through value() like anything else, so they count against the limits as
            // well.
            std::expected<Value, Refusal> key = value(*keyRef, depth + 1);
            if (!key) {
                return key;
            }
            // Any type of object can be referred to as a key, but only a string is accepted.
            if (key->as<QString>() == nullptr) {
                return std::unexpected(Refusal::malformed);
            }
            std::expected<Value, Refusal> read = value(*valueRef, depth + 1);
            if (!read) {
                return read;
            }
            // Entries keep the order of the file, and a repeated key stays as a second entry. The
            // check above has shown that the key holds a string, so get_if() does not return null.
            entries.push_back({std::move(*std::get_if<QString>(&key->data)), std::move(*read)});
        }
        return Value{std::move(entries)};
    }

    // Every object passes through here, the top one and each key and element, so the limit on
    // values is charged in one place. The marker's high four bits select the type. A marker that
    // no case accepts, null (0x00) among them, leaves the switch and is malformed.
    std::expected<Value, Refusal> value(Ref object, int depth) {
        if (!spendValue()) {
            return std::unexpected(Refusal::beyondLimits);
        }
        const auto at = offsetOf(object);
        if (!at) {
            return std::unexpected(Refusal::malformed);
        }
        const std::uint8_t marker = byteAt(*at);
        switch (marker >> 4) {
            case 0x0:
                if (marker == 0x08 || marker == 0x09) {
                    return Value{marker == 0x09};
                }
                break;
            case 0x1:
                if (const auto read = integer(*at)) {
                    return Value{*read};
                }
                break;
            case 0x2:
                if (const auto read = real(*at)) {
                    return Value{*read};
                }
                break;
            case 0x3:
                if (marker == 0x33) {
                    if (const auto bits = number(*at + 1, 8, objectsEnd_)) {
                        return Value{BinaryPropertyList::Date{std::bit_cast<double>(*bits)}};
                    }
                }
                break;
            case 0x4:
                return bytes(*at);
            case 0x5:
            case 0x6:
                return string(*at);
            case 0xA:
                return containerValue(object, *at, false, depth);
            case 0xD:
                return containerValue(object, *at, true, depth);
            default:
                break;
        }
        return std::unexpected(Refusal::malformed);
    }

    QByteArrayView data_;
    BinaryPropertyList::Limits limits_;
    unsigned offsetSize_ = 0;
    unsigned refSize_ = 0;
    std::uint64_t objectCount_ = 0;
    Ref top_ = 0;
    std::uint64_t objectsEnd_ = 0;  // where the offset table starts
    std::uint64_t values_ = 0;
    std::uint64_t textBytes_ = 0;
    std::uint64_t sharedContainers_ = 0;
    std::unordered_set<Ref> produced_;  // containers
    std::vector<Ref> path_;             // containers being read, outermost first
};

// ---------------------------------------------------------------------------------------------
// Writer.
// ---------------------------------------------------------------------------------------------

class Writer {
public:
    // Object 0 is the top object.
    QByteArray write(const Value& top) {
        // The returned number is not needed: the first object added gets number 0, even a
        // container, which reserves its place before its children. finish() relies on this when it
        // names 0 as the top.
        add(top);
        return finish();
    }

private:
    struct Object {
        QByteArray prefix;      // marker, length and any scalar bytes
        std::vector<Ref> refs;  // of containers, written with the final reference size
    };

    Ref add(const Value& value) {
        // Picks the overload for the type held; the container overloads call back into this one
        // for their elements.
        return std::visit([this](const auto& item) { return add(item); }, value.data);
    }

    Ref add(bool value) {
        std::optional<Ref>& known = value ? true_ : false_;
        // All equal booleans share one object, so a file holds at most two of them.
        if (!known) {
            known = scalar(QByteArray(1, value ? '\x09' : '\x08'));
        }
        return *known;
    }

    Ref add(std::int64_t value) {
        // Small non-negative values take 1, 2 or 4 bytes (read as unsigned); the rest 8 bytes,
        // read as signed.
        const auto bits = std::bit_cast<std::uint64_t>(value);
        // 200 becomes 0x10 0xC8. -1 has to take the full eight bytes, since the shorter widths
        // would read back as a positive number.
        unsigned exponent = 3;
        if (value >= 0 && bits <= 0xFF) {
            exponent = 0;
        } else if (value >= 0 && bits <= 0xFFFF) {
            exponent = 1;
        } else if (value >= 0 && bits <= 0xFFFFFFFF) {
            exponent = 2;
        }
        return scalar(QByteArray(1, static_cast<char>(0x10 | exponent)) +
                      bigEndian(bits, 1U << exponent));
    }

    Ref add(double value) {
        return scalar(QByteArray(1, '\x23') + bigEndian(std::bit_cast<std::uint64_t>(value), 8));
    }

    Ref add(const BinaryPropertyList::Date& date) {
        return scalar(QByteArray(1, '\x33') +
                      bigEndian(std::bit_cast<std::uint64_t>(date.referenceSeconds), 8));
    }

    Ref add(const QString& text) {
        // Equal strings are written once and shared, which pays off for keys repeated across
        // dictionaries. Containers are never shared, so this output does not touch the reader's
        // limit on shared containers.
        if (const auto known = strings_.find(text); known != strings_.end()) {
            return known->second;
        }
        // One character beyond ASCII, such as é, turns the whole string into UTF-16, although the
        // reader would take Latin-1 in the short form.
        const bool ascii =
            std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
        QByteArray bytes;
        if (ascii) {
            bytes = header(0x5, static_cast<std::uint64_t>(text.size())) + text.toLatin1();
        } else {
            bytes = header(0x6, static_cast<std::uint64_t>(text.size()));
            for (const QChar c : text) {
                bytes += bigEndian(c.unicode(), 2);
            }
        }
        const Ref at = scalar(std::move(bytes));
        strings_.emplace(text, at);
        return at;
    }

    Ref add(const QByteArray& bytes) {
        return scalar(header(0x4, static_cast<std::uint64_t>(bytes.size())) + bytes);
    }

    Ref add(const BinaryPropertyList::Array& elements) {
        // The place is taken before the children are added, so a container has a lower number than
        // any object first added for it.
        const Ref at = reserve();
        std::vector<Ref> refs;
        refs.reserve(elements.size());
        for (const Value& element : elements) {
            refs.push_back(add(element));
        }
        // Filled in by index only now: adding the children may have moved the vector's storage, so
        // a reference taken earlier would dangle.
        objects_[at] = {header(0xA, elements.size()), std::move(refs)};
        return at;
    }

    Ref add(const BinaryPropertyList::Dictionary& entries) {
        const Ref at = reserve();
        std::vector<Ref> refs(entries.size() * 2);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // Keys fill the first half and values the second, as the reader expects: two entries
            // give key 0, key 1, value 0, value 1.
            refs[i] = add(entries[i].key);
            refs[entries.size() + i] = add(entries[i].value);
        }
        objects_[at] = {header(0xD, entries.size()), std::move(refs)};
        return at;
    }

    Ref reserve() {
        objects_.emplace_back();
        return objects_.size() - 1;
    }

    Ref scalar(QByteArray bytes) {
        objects_.push_back({std::move(bytes), {}});
        return objects_.size() - 1;
    }

    QByteArray finish() const {
        // The width comes from the object count, not the highest number, so 256 objects already
        // use two bytes although the last one is number 255.
        const unsigned refSize = bytesFor(objects_.size());
        QByteArray out("bplist00");
        std::vector<std::uint64_t> offsets;
        offsets.reserve(objects_.size());
        for (const Object& object : objects_) {
            // The offset is noted before the object's bytes are appended, so it points at the
            // marker.
            offsets.push_back(static_cast<std::uint64_t>(out.size()));
            out += object.prefix;
            for (const Ref ref : object.refs) {
                out += bigEndian(ref, refSize);
            }
        }
        const auto tableAt = static_cast<std::uint64_t>(out.size());
        // Every offset is smaller than the table's own position, so a width that holds the
        // position holds them all.
        const unsigned offsetSize = bytesFor(tableAt);
        for (const std::uint64_t offset : offsets) {
            out += bigEndian(offset, offsetSize);
        }
        // The trailer adds up to 6 + 1 + 1 + 8 + 8 + 8 = 32 bytes, matching trailerSize and the
        // positions readTrailer() uses.
        out += QByteArray(6, '\0');
        out += static_cast<char>(offsetSize);
        out += static_cast<char>(refSize);
        out += bigEndian(objects_.size(), 8);
        out += bigEndian(0, 8);
        out += bigEndian(tableAt, 8);
        return out;
    }

    // Rounds up to 1, 2, 4 or 8 bytes: 70000 would fit in three but gets four.
    static unsigned bytesFor(std::uint64_t largest) {
        if (largest <= 0xFF) {
            return 1;
        }
        if (largest <= 0xFFFF) {
            return 2;
        }
        return largest <= 0xFFFFFFFF ? 4 : 8;
    }

    static QByteArray bigEndian(std::uint64_t bits, unsigned size) {
        QByteArray out(static_cast<qsizetype>(size), '\0');
        // Fills from the last byte backwards, so 258 in two bytes becomes 01 02. Bits beyond
        // `size` are dropped, so callers must choose a sufficient width.
        for (qsizetype i = out.size() - 1; i >= 0; --i) {
            out[i] = static_cast<char>(bits & 0xFF);
            bits >>= 8;
        }
        return out;
    }

    // The marker of a string, data or container with its length; 15 and above follow as an
    // integer.
    static QByteArray header(unsigned type, std::uint64_t count) {
        // The counterpart of length(): 3 elements of type 0xA give 0xA3, and 20 give 0xAF 0x10
        // 0x14. Exactly 15 must take the long form too, because 0xF in the low bits announces the
        // integer.
        if (count < 15) {
            return QByteArray(1, static_cast<char>((type << 4) | count));
        }
        const unsigned exponent = count <= 0xFF         ? 0
                                  : count <= 0xFFFF     ? 1
                                  : count <= 0xFFFFFFFF ? 2
                                                        : 3;
        return QByteArray(1, static_cast<char>((type << 4) | 0xF)) +
               QByteArray(1, static_cast<char>(0x10 | exponent)) + bigEndian(count, 1U << exponent);
    }

    // An object's index is its reference number, so objects are only ever appended, never removed
    // or reordered.
    std::vector<Object> objects_;
    std::map<QString, Ref> strings_;
    std::optional<Ref> true_;
    std::optional<Ref> false_;
};

}  // namespace

std::expected<BinaryPropertyList::Value, BinaryPropertyList::Refusal> BinaryPropertyList::decode(
    QByteArrayView data, const Limits& limits) {
    // A new Reader for each call starts the limits afresh.
    return Reader(data, limits).read();
}

QByteArray BinaryPropertyList::encode(const Value& top) {
    // Applies no limits: a tree nested deeper than a maximumDepth can be encoded, yet decode()
    // refuses it under that limit.
    return Writer().write(top);
}

}  // namespace vk
