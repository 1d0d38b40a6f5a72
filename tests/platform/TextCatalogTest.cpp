// The account texts exist twice: as the English a catalogText(key, english) call passes, and as
// the entry for that key in translations/vembakrolt_en.ts, from which the embedded catalogue is
// compiled. The loaded catalogue wins at run time, so an entry whose English differs from the
// code's silently replaces it, and a missing one leaves the text untranslatable. These tests read
// both at run time and hold them together.

#include "platform/TextCatalog.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

namespace vk::test {
namespace {

const QString kCatalogue = QStringLiteral(VK_TEXT_CATALOG_TS);
const QString kSourceRoot = QStringLiteral(VK_SOURCE_DIR);
// The libraries whose texts the catalogue holds.
const QStringList kScannedDirectories = {QStringLiteral("account"), QStringLiteral("ui/account")};

struct CatalogueEntry {
    QString source;
    QString translation;
    QString translationType;  // "unfinished" and the like: lrelease leaves such entries out
};

struct Catalogue {
    std::map<QString, CatalogueEntry> entries;
    QStringList duplicateIds;
    QString parseError;
};

Catalogue readCatalogue(const QString& path) {
    Catalogue catalogue;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        catalogue.parseError = QStringLiteral("cannot open ") + path;
        return catalogue;
    }
    QXmlStreamReader xml(&file);
    std::optional<QString> id;
    CatalogueEntry entry;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == QLatin1String("message")) {
                id = xml.attributes().value(QLatin1String("id")).toString();
                entry = {};
            } else if (id && xml.name() == QLatin1String("source")) {
                entry.source = xml.readElementText();
            } else if (id && xml.name() == QLatin1String("translation")) {
                entry.translationType = xml.attributes().value(QLatin1String("type")).toString();
                entry.translation = xml.readElementText();
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("message") && id) {
            if (!catalogue.entries.emplace(*id, entry).second) {
                catalogue.duplicateIds << *id;
            }
            id.reset();
        }
    }
    if (xml.hasError()) {
        catalogue.parseError = xml.errorString();
    }
    return catalogue;
}

struct CatalogCall {
    QString where;  // file:line
    QString key;
    QString english;
};

struct Scan {
    std::vector<CatalogCall> calls;
    // Calls whose arguments are not string literals, or literals this reader cannot decode: the
    // test cannot check them, so it names them instead of passing them over.
    QStringList unreadable;
};

// The value of one C++ string literal's body (between the quotes), as the compiler would build
// it from a UTF-8 source; nothing for an escape this reader does not know.
std::optional<QString> decodeLiteral(const QString& body) {
    QString out;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body.at(i);
        if (c != u'\\') {
            out += c;
            continue;
        }
        if (++i >= body.size()) {
            return std::nullopt;
        }
        const QChar escape = body.at(i);
        if (escape == u'\\' || escape == u'"' || escape == u'\'') {
            out += escape;
        } else if (escape == u'n') {
            out += u'\n';
        } else if (escape == u't') {
            out += u'\t';
        } else if (escape == u'u' || escape == u'U') {
            const qsizetype digits = escape == u'u' ? 4 : 8;
            if (body.size() - (i + 1) < digits) {
                return std::nullopt;
            }
            bool ok = false;
            const uint codePoint = body.mid(i + 1, digits).toUInt(&ok, 16);
            if (!ok) {
                return std::nullopt;
            }
            const char32_t point = codePoint;
            out += QString::fromUcs4(&point, 1);
            i += digits;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

Scan scanSources() {
    static const QString literal = QStringLiteral(R"("(?:[^"\\\n]|\\.)*")");
    static const QRegularExpression call(
        QStringLiteral(R"(\bcatalogText\s*\(\s*(%1)\s*,\s*((?:%1\s*)+)\))").arg(literal));
    static const QRegularExpression anyCall(QStringLiteral(R"(\bcatalogText\s*\(\s*(\)?))"));
    static const QRegularExpression literalPart(literal);

    Scan scan;
    for (const QString& directory : kScannedDirectories) {
        QDirIterator files(kSourceRoot + u'/' + directory,
                           {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files);
        while (files.hasNext()) {
            const QString path = files.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                scan.unreadable << path;
                continue;
            }
            const QString text = QString::fromUtf8(file.readAll());
            const QString shortPath = directory + u'/' + QFileInfo(path).fileName();
            auto sites = anyCall.globalMatch(text);
            while (sites.hasNext()) {
                const QRegularExpressionMatch site = sites.next();
                if (!site.captured(1).isEmpty()) {
                    continue;  // "catalogText()": a mention in a comment
                }
                const QString where =
                    shortPath + u':' +
                    QString::number(text.left(site.capturedStart()).count(u'\n') + 1);
                const QRegularExpressionMatch match =
                    call.match(text, site.capturedStart(), QRegularExpression::NormalMatch,
                               QRegularExpression::AnchorAtOffsetMatchOption);
                if (!match.hasMatch()) {
                    scan.unreadable << where;
                    continue;
                }
                const QString keyLiteral = match.captured(1);
                std::optional<QString> key =
                    decodeLiteral(keyLiteral.mid(1, keyLiteral.size() - 2));
                // Adjacent literals are one string.
                std::optional<QString> english = QString();
                auto parts = literalPart.globalMatch(match.captured(2));
                while (parts.hasNext() && english) {
                    const QString part = parts.next().captured(0);
                    const std::optional<QString> decoded =
                        decodeLiteral(part.mid(1, part.size() - 2));
                    english = decoded ? std::optional(*english + *decoded) : std::nullopt;
                }
                if (!key || !english) {
                    scan.unreadable << where;
                    continue;
                }
                scan.calls.push_back({where, *key, *english});
            }
        }
    }
    return scan;
}

class TextCatalogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        catalogue_ = new Catalogue(readCatalogue(kCatalogue));
        scan_ = new Scan(scanSources());
    }
    static void TearDownTestSuite() {
        delete catalogue_;
        delete scan_;
        catalogue_ = nullptr;
        scan_ = nullptr;
    }

    static inline Catalogue* catalogue_ = nullptr;
    static inline Scan* scan_ = nullptr;
};

TEST_F(TextCatalogTest, EveryCallsKeyIsInTheCatalogueWithTheSameEnglish) {
    ASSERT_TRUE(catalogue_->parseError.isEmpty()) << catalogue_->parseError.toStdString();
    EXPECT_TRUE(catalogue_->duplicateIds.isEmpty())
        << "ids twice in the catalogue: " << catalogue_->duplicateIds.join(u", ").toStdString();
    EXPECT_TRUE(scan_->unreadable.isEmpty()) << "catalogText calls without literal arguments: "
                                             << scan_->unreadable.join(u", ").toStdString();
    // Both libraries were found and read: a wrong path must not pass as "nothing to check".
    for (const QString& directory : kScannedDirectories) {
        const bool found =
            std::any_of(scan_->calls.begin(), scan_->calls.end(), [&](const CatalogCall& c) {
                return c.where.startsWith(directory + u'/') &&
                       !c.where.mid(directory.size() + 1).contains(u'/');
            });
        EXPECT_TRUE(found) << "no catalogText call found in " << directory.toStdString();
    }

    for (const CatalogCall& c : scan_->calls) {
        const auto entry = catalogue_->entries.find(c.key);
        if (entry == catalogue_->entries.end()) {
            ADD_FAILURE() << c.where.toStdString() << ": \"" << c.key.toStdString()
                          << "\" is missing from the catalogue";
            continue;
        }
        EXPECT_EQ(entry->second.source.toStdString(), c.english.toStdString())
            << c.where.toStdString() << ": source of \"" << c.key.toStdString() << '"';
        EXPECT_EQ(entry->second.translation.toStdString(), c.english.toStdString())
            << c.where.toStdString() << ": translation of \"" << c.key.toStdString() << '"';
        EXPECT_TRUE(entry->second.translationType.isEmpty())
            << c.where.toStdString() << ": \"" << c.key.toStdString() << "\" is marked "
            << entry->second.translationType.toStdString();
    }
}

TEST_F(TextCatalogTest, TheCompiledCatalogueAnswersEveryKeyWithTheCodesEnglish) {
    // What lrelease made of the file: an entry it dropped, or an id it could not keep, would
    // show here as the bare key.
    ASSERT_TRUE(installTextCatalog());
    ASSERT_FALSE(scan_->calls.empty());
    for (const CatalogCall& c : scan_->calls) {
        EXPECT_EQ(qtTrId(c.key.toUtf8().constData()).toStdString(), c.english.toStdString())
            << c.where.toStdString() << ": \"" << c.key.toStdString() << '"';
    }
}

}  // namespace
}  // namespace vk::test
