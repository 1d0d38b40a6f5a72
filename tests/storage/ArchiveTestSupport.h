#pragma once

// Record types, a fixture and file helpers shared by the archive suites.

#include "common/ExpectedError.h"
#include "platform/Clock.h"
#include "platform/Crypto.h"
#include "platform/InMemoryKeychain.h"
#include "storage/EncryptedReportingArchive.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace vk {

inline void PrintTo(const ReportingArchiveError& error, std::ostream* os) {
    *os << error.description().toStdString();
}

}  // namespace vk

namespace vk::test {

// A record with the traits of the cached reports: a schema version (absent, 1 or 2 accepted,
// always written as 2), a required text, a list, an optional value left out when absent, and a
// date in seconds since 2001-01-01 UTC. Keys it does not declare are dropped on decoding.
struct TestReport {
    QString title;
    std::vector<std::int64_t> amounts;
    std::optional<QString> note;
    QDateTime lastUpdated = fromReferenceSeconds(distantPastReferenceSeconds);

    nlohmann::json toJson() const {
        nlohmann::json document{{"schemaVersion", 2},
                                {"title", title.toStdString()},
                                {"amounts", amounts},
                                {"lastUpdated", toReferenceSeconds(lastUpdated)}};
        if (note) {
            document["note"] = note->toStdString();
        }
        return document;
    }

    static std::expected<TestReport, ReportingArchiveError> fromJson(
        const nlohmann::json& document) {
        const auto invalid = std::unexpected(ReportingArchiveError::decodingFailed());
        if (!document.is_object()) {
            return invalid;
        }
        if (const auto version = document.find("schemaVersion"); version != document.end()) {
            if (!version->is_number_integer()) {
                return invalid;
            }
            const auto value = version->get<std::int64_t>();
            if (value != 1 && value != 2) {
                return std::unexpected(ReportingArchiveError::unsupportedVersion(value));
            }
        }
        const auto title = document.find("title");
        if (title == document.end() || !title->is_string()) {
            return invalid;
        }
        TestReport report;
        report.title = QString::fromStdString(title->get<std::string>());
        if (const auto amounts = document.find("amounts"); amounts != document.end()) {
            report.amounts = amounts->get<std::vector<std::int64_t>>();  // throws when wrong
        }
        if (const auto note = document.find("note"); note != document.end() && note->is_string()) {
            report.note = QString::fromStdString(note->get<std::string>());
        }
        if (const auto date = document.find("lastUpdated"); date != document.end()) {
            report.lastUpdated = fromReferenceSeconds(date->get<double>());
        }
        return report;
    }

    friend bool operator==(const TestReport&, const TestReport&) = default;
};

// Stores any JSON value as it is: stands for records of other providers, and lets a test put an
// older or broken encoding in place under a Stripe key.
struct StoredJson {
    nlohmann::json value;

    nlohmann::json toJson() const { return value; }
    static std::expected<StoredJson, ReportingArchiveError> fromJson(
        const nlohmann::json& document) {
        return StoredJson{document};
    }
    friend bool operator==(const StoredJson&, const StoredJson&) = default;
};

template <typename T>
std::optional<ReportingArchiveError::Kind> kindOf(
    const std::expected<T, ReportingArchiveError>& result) {
    return result ? std::nullopt : std::optional(result.error().kind);
}

// What a load answers for a stored record, and for a key with no file.
template <typename T>
std::expected<std::optional<T>, ReportingArchiveError> found(T record) {
    return std::optional<T>(std::move(record));
}
template <typename T>
std::expected<std::optional<T>, ReportingArchiveError> notFound() {
    return std::optional<T>();
}

inline QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

inline QByteArray dumped(const nlohmann::json& document) {
    return QByteArray::fromStdString(document.dump());
}

inline const QRegularExpression& quarantineName() {
    static const QRegularExpression pattern(QStringLiteral(
        "^(.+)\\.corrupt-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return pattern;
}

// An archive in a fresh temporary directory over an in-memory keychain.
class ArchiveFixture : public ::testing::Test {
protected:
    QString root() const { return temp_.path() + QStringLiteral("/VembaKrolt/ReportingArchive"); }

    std::optional<QByteArray> storedKey() const {
        return keychain_->storedValue(QString(ReportingArchiveKeyStore::defaultService),
                                      QString(ReportingArchiveKeyStore::defaultAccount));
    }
    void seedKey(const QByteArray& bytes) {
        keychain_->seed(QString(ReportingArchiveKeyStore::defaultService),
                        QString(ReportingArchiveKeyStore::defaultAccount), bytes);
    }

    // The decrypted content of an archive file under the stored key, or nothing.
    std::optional<QByteArray> openFile(const QString& path) const {
        const auto key = storedKey();
        if (!key) {
            return std::nullopt;
        }
        auto opened = crypto::open(*key, readBytes(path));
        return opened ? std::optional(*opened) : std::nullopt;
    }

    // The keys the index lists, read directly from its file; nothing when it cannot be read.
    std::optional<std::set<std::string>> indexKeys() const {
        const auto plaintext = openFile(archive_.indexPath());
        if (!plaintext) {
            return std::nullopt;
        }
        return nlohmann::json::parse(plaintext->toStdString()).get<std::set<std::string>>();
    }

    // Names of the files set aside in the root directory, each mapped back to its original name.
    std::multiset<QString> quarantinedOriginals() const {
        std::multiset<QString> originals;
        for (const QString& name : QDir(root()).entryList(QDir::Files | QDir::Hidden)) {
            const auto match = quarantineName().match(name);
            if (match.hasMatch()) {
                originals.insert(match.captured(1));
            }
        }
        return originals;
    }

    QString fileName(const QString& key) const {
        return QFileInfo(archive_.archivePath(key)).fileName();
    }

    QTemporaryDir temp_;
    std::shared_ptr<InMemoryKeychain> keychain_ = std::make_shared<InMemoryKeychain>();
    EncryptedReportingArchive archive_{root(), ReportingArchiveKeyStore::standard(keychain_)};
};

inline TestReport sampleReport(const char* title = "March") {
    TestReport report;
    report.title = QString::fromUtf8(title);
    report.amounts = {1999, -500, 9223372036854775807};
    report.note = QStringLiteral("Straße ✓");
    report.lastUpdated = QDateTime::fromMSecsSinceEpoch(1767225600250, QTimeZone::utc());
    return report;
}

}  // namespace vk::test
