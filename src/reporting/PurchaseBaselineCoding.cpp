#include "reporting/PurchaseBaselineCoding.h"

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>

namespace vk::purchasebaseline {

namespace {

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

struct CFree {
    void operator()(void* pointer) const { std::free(pointer); }
};

// UTF-8 for a C string node; nothing for a text with a NUL, which a C string would cut short.
std::optional<QByteArray> storableText(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    if (utf8.contains('\0')) {
        return std::nullopt;
    }
    return utf8;
}

std::optional<QByteArray> binary(plist_t root) {
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    if (bytes == nullptr) {
        return std::nullopt;
    }
    QByteArray data(bytes, static_cast<qsizetype>(length));
    plist_to_bin_free(bytes);
    return data;
}

PlistPtr parsed(const QByteArray& data) {
    // The binary form starts with "bplist"; anything else (an XML plist, junk) is refused here
    // rather than handed to a parser that guesses.
    // A baseline holds at most a thousand short entries; anything far larger is not one of ours,
    // and the parser's cost grows with what it is handed.
    constexpr qsizetype maximumBaselineBytes = 512 * 1024;
    if (!data.startsWith("bplist") || data.size() > maximumBaselineBytes) {
        return nullptr;
    }
    plist_t root = nullptr;
    plist_from_bin(data.constData(), static_cast<uint32_t>(data.size()), &root);
    return PlistPtr(root);
}

std::optional<QString> stringValue(plist_t node) {
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) {
        return std::nullopt;
    }
    char* value = nullptr;
    plist_get_string_val(node, &value);
    if (value == nullptr) {
        return std::nullopt;
    }
    const std::unique_ptr<char, CFree> owned(value);
    return QString::fromUtf8(owned.get());
}

// Integers are stored in the signed 64-bit form the format defines; libplist hands the same bits
// back as unsigned.
std::optional<std::int64_t> integerValue(plist_t node) {
    if (node == nullptr || plist_get_node_type(node) != PLIST_UINT) {
        return std::nullopt;
    }
    uint64_t value = 0;
    plist_get_uint_val(node, &value);
    return static_cast<std::int64_t>(value);
}

plist_t integerNode(std::int64_t value) {
    return plist_new_uint(static_cast<uint64_t>(value));
}

}  // namespace

std::optional<QByteArray> encodeStripeSnapshots(
    const std::vector<StripePaymentSnapshot>& snapshots) {
    const PlistPtr root(plist_new_array());
    for (const StripePaymentSnapshot& snapshot : snapshots) {
        const auto id = storableText(snapshot.id);
        const auto status = storableText(snapshot.status);
        if (!id || !status) {
            return std::nullopt;
        }
        plist_t entry = plist_new_dict();
        plist_dict_set_item(entry, "id", plist_new_string(id->constData()));
        plist_dict_set_item(entry, "status", plist_new_string(status->constData()));
        plist_dict_set_item(entry, "created", integerNode(snapshot.created));
        plist_array_append_item(root.get(), entry);
    }
    return binary(root.get());
}

std::optional<std::vector<StripePaymentSnapshot>> decodeStripeSnapshots(const QByteArray& data) {
    const PlistPtr root = parsed(data);
    if (!root || plist_get_node_type(root.get()) != PLIST_ARRAY) {
        return std::nullopt;
    }
    std::vector<StripePaymentSnapshot> snapshots;
    const uint32_t count = plist_array_get_size(root.get());
    snapshots.reserve(count);
    for (uint32_t index = 0; index < count; ++index) {
        plist_t entry = plist_array_get_item(root.get(), index);
        if (entry == nullptr || plist_get_node_type(entry) != PLIST_DICT) {
            return std::nullopt;
        }
        auto id = stringValue(plist_dict_get_item(entry, "id"));
        auto status = stringValue(plist_dict_get_item(entry, "status"));
        const auto created = integerValue(plist_dict_get_item(entry, "created"));
        if (!id || !status || !created) {
            return std::nullopt;
        }
        snapshots.push_back(StripePaymentSnapshot{std::move(*id), std::move(*status), *created});
    }
    return snapshots;
}

std::optional<QByteArray> encodeRevenueCatEvents(const std::map<QString, std::int64_t>& events) {
    const PlistPtr root(plist_new_dict());
    for (const auto& [id, time] : events) {
        const auto key = storableText(id);
        if (!key) {
            return std::nullopt;
        }
        plist_dict_set_item(root.get(), key->constData(), integerNode(time));
    }
    return binary(root.get());
}

std::optional<std::map<QString, std::int64_t>> decodeRevenueCatEvents(const QByteArray& data) {
    const PlistPtr root = parsed(data);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
        return std::nullopt;
    }
    std::map<QString, std::int64_t> events;
    plist_dict_iter rawIterator = nullptr;
    plist_dict_new_iter(root.get(), &rawIterator);
    const std::unique_ptr<void, CFree> iterator(rawIterator);
    while (true) {
        char* rawKey = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(root.get(), iterator.get(), &rawKey, &value);
        const std::unique_ptr<char, CFree> key(rawKey);
        if (value == nullptr) {
            break;
        }
        const auto time = integerValue(value);
        if (key == nullptr || !time) {
            return std::nullopt;
        }
        events.insert_or_assign(QString::fromUtf8(key.get()), *time);
    }
    return events;
}

}  // namespace vk::purchasebaseline
