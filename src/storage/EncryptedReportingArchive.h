#pragma once

#include "storage/ReportingArchiveError.h"
#include "storage/ReportingArchiveKeyStore.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>

#include <concepts>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

namespace vk {

// A record the archive can hold: it writes itself as JSON and decodes from it, failing with the
// archive's error (unsupportedVersion for a schema version it does not know).
template <typename T>
concept ReportingArchiveRecord = requires(const T& record, const nlohmann::json& json) {
    { record.toJson() } -> std::convertible_to<nlohmann::json>;
    { T::fromJson(json) } -> std::same_as<std::expected<T, ReportingArchiveError>>;
};

// The encrypted store of the last provider reports: one file per record key, each sealed with
// AES-256-GCM (12-byte nonce, ciphertext, 16-byte tag) under one key kept in the keychain, plus an
// encrypted index of the record keys for the export and the maintenance pass.
//
// A plain value (a root directory and a key store): it keeps nothing in memory between calls and
// works synchronously on the caller's thread. Every operation holds one process-wide lock, shared
// by all archive values, so the index's read-modify-write is never interleaved with another
// thread's. Files are 0600 and written atomically, directories 0700.
//
// Damaged files are never dropped: a record or index that cannot be read, opened or decoded is
// moved aside to its name + ".corrupt-" + an upper-case UUID, and the operation fails with
// corruptedArchive; only deleteAll() removes such files.
class EncryptedReportingArchive {
public:
    template <typename T>
    using Result = std::expected<T, ReportingArchiveError>;

    // Re-encodes one decrypted record for the export and the maintenance pass: decodes the
    // plaintext as the record type of its key and gives the record's JSON in the current
    // encoding, or the decoder's error.
    using RecordReencoder =
        std::function<Result<nlohmann::json>(const QString& key, const QByteArray& plaintext)>;

    static constexpr QLatin1StringView indexFileName{"index.archive"};
    static constexpr QLatin1StringView recordFileSuffix{".archive"};
    static constexpr QLatin1StringView quarantineInfix{".corrupt-"};
    // Record keys of cached Stripe reports, the only records the export and maintenance decode.
    static constexpr QLatin1StringView stripeRecordKeyPrefix{"stripe.account."};
    // The file name the export proposes.
    static constexpr QLatin1StringView exportFileName{"VembaKrolt-Local-Data.json"};

    // Without a root, the archive lives in the user's data directory (defaultRootDirectory()).
    // Touches neither the file system nor the keychain.
    EncryptedReportingArchive(std::optional<QString> rootDirectory,
                              ReportingArchiveKeyStore keyStore);

    // $XDG_DATA_HOME/VembaKrolt/ReportingArchive (usually ~/.local/share/...).
    static QString defaultRootDirectory();

    const QString& rootDirectory() const { return rootDirectory_; }
    const ReportingArchiveKeyStore& keyStore() const { return keyStore_; }

    // Stores the record under `key`, replacing any earlier one, and lists the key in the index.
    // Creates the root directory and the key item when needed.
    template <ReportingArchiveRecord T>
    Result<void> save(const T& record, const QString& key) const;

    // The record stored under `key`, or nothing when there is no file for it (the keychain is
    // then not read). keyMissing when files exist but the key item does not.
    template <ReportingArchiveRecord T>
    Result<std::optional<T>> load(const QString& key) const;

    // Removes one record and its index entry (the index is rewritten even when there was no file).
    Result<void> remove(const QString& key) const;

    // Removes the root directory with everything in it, then the key item. Nothing there is
    // success.
    Result<void> deleteAll() const;

    // Writes every indexed record into one pretty-printed JSON document with sorted keys:
    // {"reports": {key: record, ...}, "schema_version": 1}. Stripe records are re-encoded through
    // `stripeRecords`, others appear as stored. All or nothing: any record that cannot be read,
    // opened or decoded fails the export, no file is written and nothing is set aside.
    Result<void> exportNormalizedData(const QString& filePath,
                                      const RecordReencoder& stripeRecords) const;
    template <ReportingArchiveRecord StripeRecord>
    Result<void> exportNormalizedData(const QString& filePath) const {
        return exportNormalizedData(filePath, reencoderFor<StripeRecord>());
    }

    // Loads and saves again every Stripe record, so each is stored in the current encoding.
    // Records that fail to decode are set aside and skipped; any other failure ends the pass.
    Result<void> sanitizeCachedStripeSubscriptionIdentifiers(
        const RecordReencoder& stripeRecords) const;
    template <ReportingArchiveRecord StripeRecord>
    Result<void> sanitizeCachedStripeSubscriptionIdentifiers() const {
        return sanitizeCachedStripeSubscriptionIdentifiers(reencoderFor<StripeRecord>());
    }

    // Decode as T, encode again.
    template <ReportingArchiveRecord T>
    static RecordReencoder reencoderFor();

    static bool isStripeRecordKey(const QString& key) {
        return key.startsWith(stripeRecordKeyPrefix);
    }

    // The record file of a key: lower-case hex SHA-256 of its UTF-8 bytes + ".archive".
    QString archivePath(const QString& key) const;
    QString indexPath() const;

private:
    // True when the plaintext decoded as the caller's record.
    using Decoder = std::function<bool(const QByteArray& plaintext)>;

    static Result<nlohmann::json> parseJson(const QByteArray& plaintext);

    // Locked entry points of the typed operations.
    Result<bool> loadDecoded(const QString& key, const Decoder& decode) const;
    Result<void> saveJson(const nlohmann::json& json, const QString& key) const;

    // The steps below expect the archive lock to be held.
    Result<bool> loadDecodedLocked(const QString& key, const Decoder& decode) const;
    Result<void> saveJsonLocked(const nlohmann::json& json, const QString& key) const;
    Result<void> writeEncrypted(const QByteArray& plaintext, const QString& path) const;
    Result<void> updateIndex(const std::optional<QString>& adding,
                             const std::optional<QString>& removing) const;
    Result<std::set<QString>> loadIndex() const;
    Result<void> ensureRootDirectory() const;

    QString rootDirectory_;
    ReportingArchiveKeyStore keyStore_;
};

template <ReportingArchiveRecord T>
auto EncryptedReportingArchive::save(const T& record, const QString& key) const -> Result<void> {
    return saveJson(record.toJson(), key);
}

template <ReportingArchiveRecord T>
auto EncryptedReportingArchive::load(const QString& key) const -> Result<std::optional<T>> {
    std::optional<T> record;
    const Result<bool> found = loadDecoded(key, [&record](const QByteArray& plaintext) {
        const Result<nlohmann::json> json = parseJson(plaintext);
        if (!json) {
            return false;
        }
        try {
            std::expected<T, ReportingArchiveError> decoded = T::fromJson(*json);
            if (!decoded) {
                return false;
            }
            record.emplace(std::move(*decoded));
            return true;
        } catch (const nlohmann::json::exception&) {
            return false;
        }
    });
    if (!found) {
        return std::unexpected(found.error());
    }
    return record;
}

template <ReportingArchiveRecord T>
auto EncryptedReportingArchive::reencoderFor() -> RecordReencoder {
    return [](const QString&, const QByteArray& plaintext) -> Result<nlohmann::json> {
        Result<nlohmann::json> json = parseJson(plaintext);
        if (!json) {
            return json;
        }
        try {
            std::expected<T, ReportingArchiveError> decoded = T::fromJson(*json);
            if (!decoded) {
                return std::unexpected(decoded.error());
            }
            return nlohmann::json(decoded->toJson());
        } catch (const nlohmann::json::exception& error) {
            return std::unexpected(ReportingArchiveError::decodingFailed(
                QStringLiteral("json error %1").arg(error.id)));
        }
    };
}

}  // namespace vk
