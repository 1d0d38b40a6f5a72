/*
 * Keeps JSON records on disk, each sealed in a file named after the hash of its key, beside a
 * sealed index that lists the keys, since a hash cannot be turned back into one. A save runs from
 * JSON text through the cipher to an atomic file write and then to the index; a load runs the
 * other way and ends in the caller's decoder. A record that does not open or decode on loading is
 * moved aside and reported as corruptedArchive. Public operations take the shared archive mutex;
 * the methods named Locked, loadIndex() and updateIndex() expect it to be held.
 */
#include "storage/EncryptedReportingArchive.h"

#include "platform/AtomicFile.h"
#include "platform/Crypto.h"
#include "platform/PrivateDirectory.h"
#include "storage/ReportingArchiveLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

#include <mutex>
#include <string>

namespace vk {

namespace {

using Error = ReportingArchiveError;
template <typename T>
using Result = std::expected<T, ReportingArchiveError>;

constexpr QFileDevice::Permissions ownerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

using Lock = std::lock_guard<std::recursive_mutex>;

// Linux has no per-file "exclude from backup" flag that backup tools agree on; the archive is
// re-creatable from the providers, so the hook stays empty rather than guessing at one tool's
// convention.
void markExcludedFromBackup(const QString&) {}

Result<void> ensureDirectory(const QString& path) {
    // Every directory made on the way is owner-only too, not only the archive's own.
    if (!makePrivateDirectory(path)) {
        return std::unexpected(
            Error::fileSystem(QStringLiteral("cannot create private directory ") + path));
    }
    return {};
}

// Files are replaced whole and stay private to the user; on any failure (a full disk included)
// the file already there is left as it was.
Result<void> writeFile(const QString& path, const QByteArray& bytes) {
    if (auto written = writeFileAtomically(path, bytes, ownerOnlyFile); !written) {
        return std::unexpected(Error::fileSystem(QStringLiteral("cannot write ") + path +
                                                 QStringLiteral(": ") + written.error()));
    }
    return {};
}

Result<QByteArray> readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::unexpected(Error::fileSystem(QStringLiteral("cannot read ") + path +
                                                 QStringLiteral(": ") + file.errorString()));
    }
    QByteArray bytes = file.readAll();
    // readAll() has no way to report a failure and may return only part of the file, so the error
    // state is checked after it.
    if (file.error() != QFileDevice::NoError) {
        return std::unexpected(Error::fileSystem(QStringLiteral("cannot read ") + path +
                                                 QStringLiteral(": ") + file.errorString()));
    }
    return bytes;
}

// Moves a damaged file aside, bytes untouched, under a name no later write will reuse.
Result<void> quarantine(const QString& path) {
    const QString target = path + EncryptedReportingArchive::quarantineInfix +
                           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (!QFile::rename(path, target)) {
        return std::unexpected(
            Error::fileSystem(QStringLiteral("cannot move ") + path + QStringLiteral(" aside")));
    }
    return {};
}

// dump() throws on a string that is not valid UTF-8. Only the exception's number is passed on, as
// its text can quote the data. An indent of -1 gives one compact line, 2 the layout used for the
// export.
Result<QByteArray> encodeJson(const nlohmann::json& json, int indent) {
    try {
        const std::string text = json.dump(indent);
        return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(
            Error::encodingFailed(QStringLiteral("json error %1").arg(error.id)));
    }
}

// The index is a JSON array of the record keys; anything else is a damaged index.
std::optional<std::set<QString>> decodeIndex(const QByteArray& plaintext) {
    try {
        const nlohmann::json json =
            nlohmann::json::parse(plaintext.begin(), plaintext.end(), nullptr, false);
        if (!json.is_array()) {
            return std::nullopt;
        }
        std::set<QString> keys;
        for (const nlohmann::json& element : json) {
            if (!element.is_string()) {
                return std::nullopt;
            }
            keys.insert(QString::fromStdString(element.get_ref<const std::string&>()));
        }
        return keys;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

EncryptedReportingArchive::EncryptedReportingArchive(std::optional<QString> rootDirectory,
                                                     ReportingArchiveKeyStore keyStore)
    : rootDirectory_(rootDirectory ? std::move(*rootDirectory) : defaultRootDirectory()),
      keyStore_(std::move(keyStore)) {}

QString EncryptedReportingArchive::defaultRootDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/VembaKrolt/ReportingArchive");
}

// The hash turns a key of whatever length or characters into a valid file name. It also fixes
// where a record lives: with a key spelled or converted differently, records already stored would
// no longer be found.
QString EncryptedReportingArchive::archivePath(const QString& key) const {
    return rootDirectory_ + QLatin1Char('/') + crypto::sha256Hex(key.toUtf8()) + recordFileSuffix;
}

QString EncryptedReportingArchive::indexPath() const {
    return rootDirectory_ + QLatin1Char('/') + indexFileName;
}

auto EncryptedReportingArchive::parseJson(const QByteArray& plaintext) -> Result<nlohmann::json> {
    try {
        nlohmann::json json =
            nlohmann::json::parse(plaintext.begin(), plaintext.end(), nullptr, false);
        if (json.is_discarded()) {
            return std::unexpected(Error::decodingFailed(QStringLiteral("not JSON")));
        }
        return json;
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(
            Error::decodingFailed(QStringLiteral("json error %1").arg(error.id)));
    }
}

auto EncryptedReportingArchive::ensureRootDirectory() const -> Result<void> {
    auto created = ensureDirectory(rootDirectory_);
    if (created) {
        markExcludedFromBackup(rootDirectory_);
    }
    return created;
}

// This is where a missing key gets created; the loading methods call load() instead, since a new
// key could not open what is already stored. The file is replaced only after sealing has
// succeeded.
auto EncryptedReportingArchive::writeEncrypted(const QByteArray& plaintext,
                                               const QString& path) const -> Result<void> {
    const Result<QByteArray> key = keyStore_.loadOrCreateKey();
    if (!key) {
        return std::unexpected(key.error());
    }
    const auto sealed = crypto::seal(*key, plaintext);
    if (!sealed) {
        return std::unexpected(Error::cipher(sealed.error()));
    }
    // The sealed form must be the plaintext plus a fixed overhead: an empty index, the two bytes
    // [], has to come out as 2 + gcmOverhead bytes. Another length is refused before the file is
    // touched.
    if (sealed->size() != plaintext.size() + crypto::gcmOverhead) {
        return std::unexpected(Error::encryptionFailed());
    }
    auto written = writeFile(path, *sealed);
    if (!written) {
        return written;
    }
    markExcludedFromBackup(path);
    return {};
}

// The caller must hold the lock. No file means an empty archive, which is settled before the key
// store is asked, so a first use needs no key here.
auto EncryptedReportingArchive::loadIndex() const -> Result<std::set<QString>> {
    const QString path = indexPath();
    if (!QFileInfo::exists(path)) {
        return std::set<QString>();
    }
    const auto key = keyStore_.load();
    if (!key) {
        return std::unexpected(key.error());
    }
    // The key store answered but holds no key. The index is left in place, because without a key
    // nothing shows that it is damaged.
    if (!*key) {
        return std::unexpected(Error::keyMissing());
    }
    std::optional<std::set<QString>> keys;
    if (const auto bytes = readFile(path)) {
        if (const auto plaintext = crypto::open(**key, *bytes)) {
            keys = decodeIndex(*plaintext);
        }
    }
    // Failures in reading, opening and decoding share this outcome. After the move no index is
    // left at the path, so the next call starts from an empty set.
    if (!keys) {
        if (auto moved = quarantine(path); !moved) {
            return std::unexpected(moved.error());
        }
        return std::unexpected(Error::corruptedArchive());
    }
    return std::move(*keys);
}

// Reads the whole index, changes it and writes it whole, so the lock must be held across the call
// or a concurrent change could be lost. Adding a listed key or removing an unlisted one leaves the
// set as it was.
auto EncryptedReportingArchive::updateIndex(const std::optional<QString>& adding,
                                            const std::optional<QString>& removing) const
    -> Result<void> {
    Result<std::set<QString>> keys = loadIndex();
    if (!keys) {
        return std::unexpected(keys.error());
    }
    if (adding) {
        keys->insert(*adding);
    }
    if (removing) {
        keys->erase(*removing);
    }
    if (auto created = ensureRootDirectory(); !created) {
        return created;
    }
    nlohmann::json array = nlohmann::json::array();
    for (const QString& key : *keys) {
        array.push_back(key.toStdString());
    }
    const Result<QByteArray> plaintext = encodeJson(array, -1);
    if (!plaintext) {
        return std::unexpected(plaintext.error());
    }
    return writeEncrypted(*plaintext, indexPath());
}

auto EncryptedReportingArchive::loadDecoded(const QString& key, const Decoder& decode) const
    -> Result<bool> {
    const Lock lock(detail::reportingArchiveMutex());
    return loadDecodedLocked(key, decode);
}

// The caller must hold the lock. True means decode accepted the record, false that there is no
// file. When decode returns false the file is moved aside, so a decoder must keep that answer for
// data it cannot use.
auto EncryptedReportingArchive::loadDecodedLocked(const QString& key, const Decoder& decode) const
    -> Result<bool> {
    const QString path = archivePath(key);
    if (!QFileInfo::exists(path)) {
        return false;
    }
    const auto sealingKey = keyStore_.load();
    if (!sealingKey) {
        return std::unexpected(sealingKey.error());
    }
    if (!*sealingKey) {
        return std::unexpected(Error::keyMissing());
    }
    bool decoded = false;
    if (const auto bytes = readFile(path)) {
        if (const auto plaintext = crypto::open(**sealingKey, *bytes)) {
            decoded = decode(*plaintext);
        }
    }
    if (decoded) {
        return true;
    }
    // The file goes first, then its key. If the index update fails, the key may stay listed
    // without a file; exportNormalizedData() skips such a key and the next load returns false.
    if (auto moved = quarantine(path); !moved) {
        return std::unexpected(moved.error());
    }
    if (auto updated = updateIndex(std::nullopt, key); !updated) {
        return std::unexpected(updated.error());
    }
    return std::unexpected(Error::corruptedArchive());
}

auto EncryptedReportingArchive::saveJson(const nlohmann::json& json, const QString& key) const
    -> Result<void> {
    const Lock lock(detail::reportingArchiveMutex());
    return saveJsonLocked(json, key);
}

// The caller must hold the lock. Encoding comes before the write, so a value that cannot be
// encoded leaves the earlier record in place. The index comes last, so a failed write does not
// list a new key.
auto EncryptedReportingArchive::saveJsonLocked(const nlohmann::json& json, const QString& key) const
    -> Result<void> {
    if (auto created = ensureRootDirectory(); !created) {
        return created;
    }
    const Result<QByteArray> plaintext = encodeJson(json, -1);
    if (!plaintext) {
        return std::unexpected(plaintext.error());
    }
    if (auto written = writeEncrypted(*plaintext, archivePath(key)); !written) {
        return written;
    }
    return updateIndex(key, std::nullopt);
}

// A missing file is not an error, and the key is still taken out of the index, so repeating a
// removal that stopped halfway completes it.
auto EncryptedReportingArchive::remove(const QString& key) const -> Result<void> {
    const Lock lock(detail::reportingArchiveMutex());
    const QString path = archivePath(key);
    if (QFileInfo::exists(path) && !QFile::remove(path)) {
        return std::unexpected(Error::fileSystem(QStringLiteral("cannot remove ") + path));
    }
    return updateIndex(std::nullopt, key);
}

auto EncryptedReportingArchive::deleteAll() const -> Result<void> {
    const Lock lock(detail::reportingArchiveMutex());
    const QFileInfo root(rootDirectory_);
    // isSymLink() is asked first because exists() follows links and is false for one whose target
    // is gone.
    if (root.isSymLink() || (root.exists() && !root.isDir())) {
        // A link is removed itself; its target is not the archive's to empty.
        if (!QFile::remove(rootDirectory_)) {
            return std::unexpected(
                Error::fileSystem(QStringLiteral("cannot remove ") + rootDirectory_));
        }
    } else if (root.exists() && !QDir(rootDirectory_).removeRecursively()) {
        return std::unexpected(
            Error::fileSystem(QStringLiteral("cannot remove ") + rootDirectory_));
    }
    // The key goes last: if removing the files fails, the returns above leave it in place and the
    // remaining records can still be opened.
    return keyStore_.remove();
}

// Writes the records as unencrypted, indented JSON, all or nothing: the first record that fails
// ends the export before filePath is touched. Damaged records are not moved aside here, though a
// damaged index is, by loadIndex().
auto EncryptedReportingArchive::exportNormalizedData(const QString& filePath,
                                                     const RecordReencoder& stripeRecords) const
    -> Result<void> {
    const Lock lock(detail::reportingArchiveMutex());
    const Result<std::set<QString>> keys = loadIndex();
    if (!keys) {
        return std::unexpected(keys.error());
    }
    nlohmann::json reports = nlohmann::json::object();
    if (!keys->empty()) {
        const auto sealingKey = keyStore_.load();
        if (!sealingKey) {
            return std::unexpected(sealingKey.error());
        }
        if (!*sealingKey) {
            return std::unexpected(Error::keyMissing());
        }
        for (const QString& key : *keys) {
            const QString path = archivePath(key);
            if (!QFileInfo::exists(path)) {
                continue;
            }
            const Result<QByteArray> bytes = readFile(path);
            if (!bytes) {
                return std::unexpected(bytes.error());
            }
            const auto plaintext = crypto::open(**sealingKey, *bytes);
            if (!plaintext) {
                return std::unexpected(Error::cipher(plaintext.error()));
            }
            Result<nlohmann::json> value;
            // Only records that are not Stripe's are exported as they were stored. The others take
            // the form the re-encoder gives them, and without one the export fails rather than
            // copying them raw.
            if (!isStripeRecordKey(key)) {
                value = parseJson(*plaintext);
            } else if (stripeRecords) {
                value = stripeRecords(key, *plaintext);
            } else {
                value = std::unexpected(
                    Error::decodingFailed(QStringLiteral("no decoder for Stripe records")));
            }
            if (!value) {
                return std::unexpected(value.error());
            }
            reports[key.toStdString()] = std::move(*value);
        }
    }
    // nlohmann's objects keep their keys sorted, so the document comes out in a stable order.
    const nlohmann::json document{{"schema_version", 1}, {"reports", std::move(reports)}};
    Result<QByteArray> text = encodeJson(document, 2);
    if (!text) {
        return std::unexpected(text.error());
    }
    text->append('\n');
    return writeFile(filePath, *text);
}

auto EncryptedReportingArchive::sanitizeCachedStripeSubscriptionIdentifiers(
    const RecordReencoder& stripeRecords) const -> Result<void> {
    if (!stripeRecords) {
        // Without a decoder every Stripe record would look damaged and be set aside.
        return std::unexpected(
            Error::decodingFailed(QStringLiteral("no decoder for Stripe records")));
    }
    // The keys are copied out in a scope of their own so that the lock is free between records.
    // The copy may be out of date when used: a key removed since then has no file and is skipped.
    std::set<QString> keys;
    {
        const Lock lock(detail::reportingArchiveMutex());
        Result<std::set<QString>> indexed = loadIndex();
        if (!indexed) {
            return std::unexpected(indexed.error());
        }
        keys = std::move(*indexed);
    }
    for (const QString& key : keys) {
        if (!isStripeRecordKey(key)) {
            continue;
        }
        // Load and save of one record under one hold of the lock: a record the main thread
        // deletes meanwhile is either gone before the load or deleted after the save, never
        // brought back.
        const Lock lock(detail::reportingArchiveMutex());
        nlohmann::json current;
        // On success the decoder leaves the re-encoded record in current for the save below; on
        // failure it returns false, which makes loadDecodedLocked() set the file aside and report
        // corruptedArchive.
        const Result<bool> found = loadDecodedLocked(key, [&](const QByteArray& plaintext) {
            Result<nlohmann::json> reencoded = stripeRecords(key, plaintext);
            if (!reencoded) {
                return false;
            }
            current = std::move(*reencoded);
            return true;
        });
        Result<void> step = found ? Result<void>() : std::unexpected(found.error());
        if (found && *found) {
            step = saveJsonLocked(current, key);
        }
        if (!step) {
            // The damaged file has already been moved aside, so the pass goes on to the next
            // record. Other errors, such as a missing key or a failed write, end it, with the
            // records handled before already rewritten.
            if (step.error().kind == Error::Kind::corruptedArchive) {
                continue;
            }
            return step;
        }
    }
    return {};
}

}  // namespace vk
