#include "stripe/KeychainStripeBalanceHistoryStore.h"

#include "platform/Clock.h"
#include "platform/KeychainItems.h"

#include <algorithm>
#include <bit>
#include <exception>
#include <limits>
#include <map>
#include <utility>

namespace vk {

// The history item is a binary property list ("bplist00"): a header, the objects, a table of
// object offsets and a 32-byte trailer naming the sizes of offsets and object references, the
// number of objects, the top object and where the table starts. Integers are big-endian.
//
// The item is read and written here rather than through the property-list library: its tree API
// cannot copy a date without failing an assertion, leaves the children of a parsed array
// unreachable, and its parser recurses once per nesting level and copies a shared object once per
// reference, so crafted input of a few hundred kilobytes could exhaust the stack or the memory.
// This reader follows only the shape of a history (four levels at most, no recursion), checks
// every offset and length against the item, and bounds the amounts it produces.

namespace {

using Ref = std::uint64_t;

// Amounts and readings a decoded history may hold in all. 400 readings with balances in every
// currency Stripe settles stay well below; a crafted item whose readings share one large amount
// table by reference would otherwise multiply it without bound.
constexpr std::uint64_t maximumDecodedValues = 500'000;
constexpr std::uint64_t maximumKeyLength = 64;

// ---------------------------------------------------------------------------------------------
// Dates: seconds since 2001-01-01 00:00:00 UTC as a 64-bit float, kept to the millisecond.
// ---------------------------------------------------------------------------------------------

constexpr qint64 referenceEpochMSecs = 978307200000;

std::optional<double> referenceSeconds(const QDateTime& date) {
    qint64 msecs = 0;
    if (!date.isValid() ||
        __builtin_sub_overflow(date.toMSecsSinceEpoch(), referenceEpochMSecs, &msecs)) {
        return std::nullopt;
    }
    return static_cast<double>(msecs) / 1000.0;
}

// ---------------------------------------------------------------------------------------------
// Reader.
// ---------------------------------------------------------------------------------------------

class BinaryPlistReader {
public:
    explicit BinaryPlistReader(QByteArrayView data) : data_(data) {}

    std::optional<KeychainStripeBalanceHistoryStore::History> readHistory() {
        if (!readTrailer()) {
            return std::nullopt;
        }
        const auto readings = container(top_, 0xA);
        if (!readings) {
            return std::nullopt;
        }
        KeychainStripeBalanceHistoryStore::History history;
        for (std::uint64_t i = 0; i < readings->count; ++i) {
            const auto element = ref(*readings, i);
            if (!element) {
                return std::nullopt;
            }
            std::optional<StripeBalanceSnapshot> reading = readReading(*element);
            if (!reading || !spend(1)) {
                return std::nullopt;
            }
            history.push_back(std::move(*reading));
        }
        return history;
    }

private:
    struct Container {
        std::uint64_t refsAt = 0;
        std::uint64_t count = 0;  // elements, or entries of a dictionary (keys, then values)
    };

    std::uint8_t byteAt(std::uint64_t position) const {
        return static_cast<std::uint8_t>(data_[static_cast<qsizetype>(position)]);
    }

    // A big-endian number of `size` bytes lying wholly before `end`.
    std::optional<std::uint64_t> number(std::uint64_t position, unsigned size,
                                        std::uint64_t end) const {
        if (size == 0 || size > 8 || end > static_cast<std::uint64_t>(data_.size()) ||
            position > end || size > end - position) {
            return std::nullopt;
        }
        std::uint64_t value = 0;
        for (unsigned i = 0; i < size; ++i) {
            value = (value << 8) | byteAt(position + i);
        }
        return value;
    }

    bool readTrailer() {
        constexpr std::uint64_t headerSize = 8;
        constexpr std::uint64_t trailerSize = 32;
        const auto length = static_cast<std::uint64_t>(data_.size());
        if (length < headerSize + trailerSize || !data_.startsWith("bplist00")) {
            return false;
        }
        const std::uint64_t trailer = length - trailerSize;
        offsetSize_ = byteAt(trailer + 6);
        refSize_ = byteAt(trailer + 7);
        const auto objects = number(trailer + 8, 8, length);
        const auto top = number(trailer + 16, 8, length);
        const auto table = number(trailer + 24, 8, length);
        std::uint64_t tableSize = 0;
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
        const auto offset = number(objectsEnd_ + object * offsetSize_, offsetSize_,
                                   static_cast<std::uint64_t>(data_.size()));
        if (!offset || *offset < 8 || *offset >= objectsEnd_) {
            return std::nullopt;
        }
        return offset;
    }

    // The length in a marker's low four bits, or the integer that follows when they are all set.
    // `at` moves past the marker and any such integer.
    std::optional<std::uint64_t> length(std::uint64_t& at) const {
        const unsigned info = byteAt(at) & 0x0F;
        ++at;
        if (info != 0x0F) {
            return info;
        }
        if (at >= objectsEnd_) {
            return std::nullopt;
        }
        const std::uint8_t marker = byteAt(at);
        if ((marker >> 4) != 0x1 || (marker & 0x0F) > 3) {
            return std::nullopt;
        }
        const unsigned size = 1U << (marker & 0x0F);
        const auto value = number(at + 1, size, objectsEnd_);
        at += 1 + size;
        return value;
    }

    // An array (type 0xA) or dictionary (0xD) whose references all lie within the objects.
    std::optional<Container> container(Ref object, unsigned type) const {
        auto at = offsetOf(object);
        if (!at || (byteAt(*at) >> 4) != type) {
            return std::nullopt;
        }
        const auto count = length(*at);
        std::uint64_t refs = 0;
        std::uint64_t bytes = 0;
        if (!count || __builtin_mul_overflow(*count, std::uint64_t{type == 0xD ? 2U : 1U}, &refs) ||
            __builtin_mul_overflow(refs, std::uint64_t{refSize_}, &bytes) || *at > objectsEnd_ ||
            bytes > objectsEnd_ - *at) {
            return std::nullopt;
        }
        return Container{*at, *count};
    }

    // Element `index` of an array; in a dictionary, key `index` (values follow after the keys).
    std::optional<Ref> ref(const Container& container, std::uint64_t index) const {
        return number(container.refsAt + index * refSize_, refSize_, objectsEnd_);
    }

    std::optional<QString> string(Ref object, std::uint64_t maximumLength = UINT64_MAX) const {
        auto at = offsetOf(object);
        if (!at) {
            return std::nullopt;
        }
        const unsigned type = byteAt(*at) >> 4;
        const auto count = length(*at);
        if (!count || *at > objectsEnd_ || *count > maximumLength) {
            return std::nullopt;
        }
        const std::uint64_t room = objectsEnd_ - *at;
        if (type == 0x5) {  // one byte per character
            if (*count > room) {
                return std::nullopt;
            }
            return QString::fromLatin1(
                data_.sliced(static_cast<qsizetype>(*at), static_cast<qsizetype>(*count)));
        }
        if (type == 0x6) {  // UTF-16 code units, big-endian
            if (*count > room / 2) {
                return std::nullopt;
            }
            QString text(static_cast<qsizetype>(*count), Qt::Uninitialized);
            for (std::uint64_t i = 0; i < *count; ++i) {
                const auto unit =
                    static_cast<char16_t>((byteAt(*at + 2 * i) << 8) | byteAt(*at + 2 * i + 1));
                text[static_cast<qsizetype>(i)] = QChar(unit);
            }
            return text;
        }
        return std::nullopt;
    }

    std::optional<std::int64_t> integer(Ref object) const {
        const auto at = offsetOf(object);
        if (!at || (byteAt(*at) >> 4) != 0x1) {
            return std::nullopt;
        }
        const unsigned exponent = byteAt(*at) & 0x0F;
        if (exponent <= 2) {  // 1, 2 or 4 bytes: unsigned
            const auto value = number(*at + 1, 1U << exponent, objectsEnd_);
            return value ? std::optional<std::int64_t>(static_cast<std::int64_t>(*value))
                         : std::nullopt;
        }
        if (exponent == 3) {  // 8 bytes: signed
            const auto value = number(*at + 1, 8, objectsEnd_);
            return value ? std::optional<std::int64_t>(std::bit_cast<std::int64_t>(*value))
                         : std::nullopt;
        }
        if (exponent == 4) {  // 16 bytes, signed: only values that fit 64 bits
            const auto high = number(*at + 1, 8, objectsEnd_);
            const auto low = number(*at + 9, 8, objectsEnd_);
            if (!high || !low) {
                return std::nullopt;
            }
            const bool negative = (*low >> 63) != 0;
            if (*high != (negative ? std::numeric_limits<std::uint64_t>::max() : 0)) {
                return std::nullopt;
            }
            return std::bit_cast<std::int64_t>(*low);
        }
        return std::nullopt;
    }

    std::optional<QDateTime> date(Ref object) const {
        const auto at = offsetOf(object);
        if (!at || byteAt(*at) != 0x33) {
            return std::nullopt;
        }
        const auto bits = number(*at + 1, 8, objectsEnd_);
        if (!bits) {
            return std::nullopt;
        }
        // Not finite or beyond what a date holds: invalid, refused by the caller.
        const QDateTime date = fromReferenceSeconds(std::bit_cast<double>(*bits));
        return date.isValid() ? std::optional<QDateTime>(date) : std::nullopt;
    }

    std::optional<bool> boolean(Ref object) const {
        const auto at = offsetOf(object);
        if (!at) {
            return std::nullopt;
        }
        switch (byteAt(*at)) {
            case 0x08:
                return false;
            case 0x09:
                return true;
            default:
                return std::nullopt;
        }
    }

    // Every key of a dictionary must be a string; `visit(key, valueRef)` answers false to fail.
    template <typename Visit>
    bool entries(Ref object, Visit&& visit) {
        const auto dictionary = container(object, 0xD);
        if (!dictionary) {
            return false;
        }
        for (std::uint64_t i = 0; i < dictionary->count; ++i) {
            const auto keyRef = ref(*dictionary, i);
            const auto valueRef = ref(*dictionary, dictionary->count + i);
            if (!keyRef || !valueRef) {
                return false;
            }
            // Keys are field names and currency codes. A long one, or one entry too many, is not
            // a history of ours: refusing it early keeps a crafted item from costing hours of
            // copying the same shared string over and over.
            const auto key = string(*keyRef, maximumKeyLength);
            if (!key || !spend(1) || !visit(*key, *valueRef)) {
                return false;
            }
        }
        return true;
    }

    bool spend(std::uint64_t values) {
        decoded_ += values;
        return decoded_ <= maximumDecodedValues;
    }

    std::optional<StripeBalanceSnapshot::Totals> totals(Ref object) {
        StripeBalanceSnapshot::Totals totals;
        const bool read = entries(object, [&](const QString& code, Ref valueRef) {
            const auto amount = integer(valueRef);
            if (!amount || !spend(1)) {
                return false;
            }
            totals.insert_or_assign(code, *amount);
            return true;
        });
        return read ? std::optional(std::move(totals)) : std::nullopt;
    }

    std::optional<StripeBalanceSnapshot> readReading(Ref object) {
        std::optional<Ref> dateRef, livemodeRef, availableRef, pendingRef;
        const bool read = entries(object, [&](const QString& key, Ref valueRef) {
            if (key == QLatin1StringView("date")) {
                dateRef = valueRef;
            } else if (key == QLatin1StringView("livemode")) {
                livemodeRef = valueRef;
            } else if (key == QLatin1StringView("available")) {
                availableRef = valueRef;
            } else if (key == QLatin1StringView("pending")) {
                pendingRef = valueRef;
            }  // other keys are ignored
            return true;
        });
        if (!read || !dateRef || !livemodeRef || !availableRef || !pendingRef) {
            return std::nullopt;
        }
        std::optional<QDateTime> when = date(*dateRef);
        std::optional<bool> livemode = boolean(*livemodeRef);
        if (!when || !livemode) {
            return std::nullopt;
        }
        std::optional<StripeBalanceSnapshot::Totals> available = totals(*availableRef);
        if (!available) {
            return std::nullopt;
        }
        std::optional<StripeBalanceSnapshot::Totals> pending = totals(*pendingRef);
        if (!pending) {
            return std::nullopt;
        }
        return StripeBalanceSnapshot{std::move(*when), *livemode, std::move(*available),
                                     std::move(*pending)};
    }

    QByteArrayView data_;
    unsigned offsetSize_ = 0;
    unsigned refSize_ = 0;
    std::uint64_t objectCount_ = 0;
    Ref top_ = 0;
    std::uint64_t objectsEnd_ = 0;  // where the offset table starts
    std::uint64_t decoded_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Writer: every reading dictionary shares the key strings and the two Booleans.
// ---------------------------------------------------------------------------------------------

class BinaryPlistWriter {
public:
    Ref reserve() {
        objects_.emplace_back();
        return objects_.size() - 1;
    }

    Ref string(const QString& text) {
        if (const auto known = strings_.find(text); known != strings_.end()) {
            return known->second;
        }
        QByteArray bytes;
        bool ascii = true;
        for (const QChar c : text) {
            ascii = ascii && c.unicode() < 0x80;
        }
        if (ascii) {
            bytes = header(0x5, static_cast<std::uint64_t>(text.size())) + text.toLatin1();
        } else {
            bytes = header(0x6, static_cast<std::uint64_t>(text.size()));
            for (const QChar c : text) {
                bytes += bigEndian(c.unicode(), 2);
            }
        }
        const Ref ref = scalar(std::move(bytes));
        strings_.emplace(text, ref);
        return ref;
    }

    Ref integer(std::int64_t value) {
        // Small non-negative values take 1, 2 or 4 bytes (read as unsigned); the rest 8 bytes,
        // read as signed.
        const auto bits = std::bit_cast<std::uint64_t>(value);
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

    Ref date(double referenceSeconds) {
        return scalar(QByteArray(1, '\x33') +
                      bigEndian(std::bit_cast<std::uint64_t>(referenceSeconds), 8));
    }

    Ref boolean(bool value) {
        std::optional<Ref>& ref = value ? true_ : false_;
        if (!ref) {
            ref = scalar(QByteArray(1, value ? '\x09' : '\x08'));
        }
        return *ref;
    }

    void setArray(Ref at, std::vector<Ref> elements) {
        objects_[at] = {header(0xA, elements.size()), std::move(elements)};
    }

    void setDictionary(Ref at, const std::vector<std::pair<Ref, Ref>>& entries) {
        std::vector<Ref> refs;
        refs.reserve(entries.size() * 2);
        for (const auto& entry : entries) {
            refs.push_back(entry.first);
        }
        for (const auto& entry : entries) {
            refs.push_back(entry.second);
        }
        objects_[at] = {header(0xD, entries.size()), std::move(refs)};
    }

    // Object 0 is the top object.
    QByteArray finish() const {
        const unsigned refSize = bytesFor(objects_.size());
        QByteArray out("bplist00");
        std::vector<std::uint64_t> offsets;
        offsets.reserve(objects_.size());
        for (const Object& object : objects_) {
            offsets.push_back(static_cast<std::uint64_t>(out.size()));
            out += object.prefix;
            for (const Ref ref : object.refs) {
                out += bigEndian(ref, refSize);
            }
        }
        const auto tableAt = static_cast<std::uint64_t>(out.size());
        const unsigned offsetSize = bytesFor(tableAt);
        for (const std::uint64_t offset : offsets) {
            out += bigEndian(offset, offsetSize);
        }
        out += QByteArray(6, '\0');
        out += static_cast<char>(offsetSize);
        out += static_cast<char>(refSize);
        out += bigEndian(objects_.size(), 8);
        out += bigEndian(0, 8);
        out += bigEndian(tableAt, 8);
        return out;
    }

private:
    struct Object {
        QByteArray prefix;      // marker, length and any scalar bytes
        std::vector<Ref> refs;  // of containers, written with the final reference size
    };

    Ref scalar(QByteArray bytes) {
        objects_.push_back({std::move(bytes), {}});
        return objects_.size() - 1;
    }

    static unsigned bytesFor(std::uint64_t largest) {
        if (largest <= 0xFF) {
            return 1;
        }
        if (largest <= 0xFFFF) {
            return 2;
        }
        return largest <= 0xFFFFFFFF ? 4 : 8;
    }

    static QByteArray bigEndian(std::uint64_t value, unsigned size) {
        QByteArray out(static_cast<qsizetype>(size), '\0');
        for (qsizetype i = out.size() - 1; i >= 0; --i) {
            out[i] = static_cast<char>(value & 0xFF);
            value >>= 8;
        }
        return out;
    }

    // The marker of a string or container with its length; 15 and above follow as an integer.
    static QByteArray header(unsigned type, std::uint64_t count) {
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

    std::vector<Object> objects_;
    std::map<QString, Ref> strings_;
    std::optional<Ref> true_;
    std::optional<Ref> false_;
};

}  // namespace

KeychainStripeBalanceHistoryStore::KeychainStripeBalanceHistoryStore(
    std::shared_ptr<Keychain> keychain, QString service, QString account)
    : keychain_(std::move(keychain)), service_(std::move(service)), account_(std::move(account)) {}

KeychainStripeBalanceHistoryStore KeychainStripeBalanceHistoryStore::forAccount(
    std::shared_ptr<Keychain> keychain, const QString& accountID) {
    return KeychainStripeBalanceHistoryStore(std::move(keychain), QString(applicationService),
                                             accountPrefix + accountID);
}

KeychainStripeBalanceHistoryStore KeychainStripeBalanceHistoryStore::legacyStore(
    std::shared_ptr<Keychain> keychain) {
    return KeychainStripeBalanceHistoryStore(std::move(keychain), QString(applicationService),
                                             QString(legacyAccount));
}

std::optional<QByteArray> KeychainStripeBalanceHistoryStore::encode(const History& history) {
    try {
        BinaryPlistWriter writer;
        const Ref root = writer.reserve();
        const auto totals = [&](const StripeBalanceSnapshot::Totals& amounts) {
            const Ref at = writer.reserve();
            std::vector<std::pair<Ref, Ref>> entries;
            for (const auto& [code, amount] : amounts) {
                entries.emplace_back(writer.string(code), writer.integer(amount));
            }
            writer.setDictionary(at, entries);
            return at;
        };
        std::vector<Ref> readings;
        readings.reserve(history.size());
        for (const StripeBalanceSnapshot& reading : history) {
            const std::optional<double> date = referenceSeconds(reading.date);
            if (!date) {
                return std::nullopt;
            }
            const Ref at = writer.reserve();
            writer.setDictionary(
                at, {{writer.string(QStringLiteral("date")), writer.date(*date)},
                     {writer.string(QStringLiteral("livemode")), writer.boolean(reading.livemode)},
                     {writer.string(QStringLiteral("available")), totals(reading.available)},
                     {writer.string(QStringLiteral("pending")), totals(reading.pending)}});
            readings.push_back(at);
        }
        writer.setArray(root, std::move(readings));
        QByteArray bytes = writer.finish();
        // Never write what load() would refuse to read.
        if (bytes.size() > maximumItemSize) {
            return std::nullopt;
        }
        return bytes;
    } catch (const std::exception&) {
        return std::nullopt;  // out of memory while building the list
    }
}

std::optional<KeychainStripeBalanceHistoryStore::History> KeychainStripeBalanceHistoryStore::decode(
    QByteArrayView data) {
    if (data.size() > maximumItemSize) {
        return std::nullopt;
    }
    try {
        return BinaryPlistReader(data).readHistory();
    } catch (const std::exception&) {
        return std::nullopt;  // out of memory
    }
}

KeychainStripeBalanceHistoryStore::Result<KeychainStripeBalanceHistoryStore::History>
KeychainStripeBalanceHistoryStore::load() const {
    const std::expected<QByteArray, KeychainStatus> copied = keychain_->copy(service_, account_);
    if (!copied) {
        if (copied.error() == keychain_status::itemNotFound) {
            return History();
        }
        return std::unexpected(StripeStoreError::keychainFailure(copied.error()));
    }
    if (copied->isNull()) {  // success without data
        return std::unexpected(StripeStoreError::keychainFailure(keychain_status::success));
    }
    std::optional<History> history = decode(*copied);
    if (!history) {
        return std::unexpected(StripeStoreError::undecodable());
    }
    return std::move(*history);
}

KeychainStripeBalanceHistoryStore::History KeychainStripeBalanceHistoryStore::thinned(
    History history, const StripeBalanceSnapshot& reading, const QTimeZone& calendar) {
    // The latest stored reading of the same mode; on equal dates the first one found.
    std::optional<std::size_t> latest;
    for (std::size_t i = 0; i < history.size(); ++i) {
        if (history[i].livemode == reading.livemode &&
            (!latest || history[i].date > history[*latest].date)) {
            latest = i;
        }
    }
    // Readings closer than the window (an earlier one included) replace the latest reading, so a
    // run of frequent refreshes keeps one entry whose date moves forward.
    if (latest && history[*latest].date.msecsTo(reading.date) < mergeWindowSeconds * 1000) {
        history[*latest] = reading;
    } else {
        history.push_back(reading);
    }

    // Calendar days, not multiples of 24 hours: across a daylight-saving change the cut-off keeps
    // the reading's wall-clock time. Without a date from the calendar nothing is dropped.
    const QDateTime cutoff = reading.date.toTimeZone(calendar).addDays(-retentionDays);
    if (cutoff.isValid()) {
        std::erase_if(history,
                      [&](const StripeBalanceSnapshot& stored) { return stored.date < cutoff; });
    }
    std::stable_sort(history.begin(), history.end(),
                     [](const StripeBalanceSnapshot& a, const StripeBalanceSnapshot& b) {
                         return a.date < b.date;
                     });
    if (history.size() > maximumReadings) {
        history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(
                                                             history.size() - maximumReadings));
    }
    return history;
}

KeychainStripeBalanceHistoryStore::Result<KeychainStripeBalanceHistoryStore::History>
KeychainStripeBalanceHistoryStore::record(const StripeBalanceSnapshot& reading,
                                          const QTimeZone& calendar) const {
    Result<History> stored = load();
    if (!stored) {
        return stored;
    }
    History history = thinned(std::move(*stored), reading, calendar);
    const std::optional<QByteArray> encoded = encode(history);
    if (!encoded) {
        return std::unexpected(StripeStoreError::unencodable());
    }
    const KeychainStatus saved = keychainSave(*keychain_, service_, account_, *encoded);
    if (saved != keychain_status::success) {
        return std::unexpected(StripeStoreError::keychainFailure(saved));
    }
    return history;
}

KeychainStripeBalanceHistoryStore::Result<void> KeychainStripeBalanceHistoryStore::deleteItem()
    const {
    const KeychainStatus status = keychainDelete(*keychain_, service_, account_);
    if (status == keychain_status::success) {
        return {};
    }
    return std::unexpected(StripeStoreError::keychainFailure(status));
}

}  // namespace vk
