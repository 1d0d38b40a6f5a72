// Damaged preference files: set aside with their bytes, never read or written over; sound files,
// including ones cut short by a killed writer, are left alone.
#include "common/NoMemoryFiles.h"
#include "common/ReadOnlyFolder.h"
#include "common/TestCeiling.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

namespace vk::test {
namespace {

struct LogLine {
    SystemLogLevel level;
    QString message;
};

class Captured {
public:
    SystemLog log() {
        return SystemLog(
            QStringLiteral("preferences"),
            [this](SystemLogLevel level, const QString& category, const QString& message) {
                // The category leads the line already.
                EXPECT_FALSE(message.startsWith(category)) << message.toStdString();
                lines.push_back({level, message});
            });
    }
    std::vector<LogLine> lines;
};

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The preferences a user with two accounts has: what the damaged variants are made from.
QByteArray soundFile(const QString& scratch) {
    {
        UserDefaults defaults(scratch);
        defaults.setData(QStringLiteral("stripe.connectedAccounts"),
                         QByteArray(R"([{"id":"A","name":"Shop","livemode":true,"isVisible":true,)"
                                    R"("includedInTotal":true}])"));
        defaults.setString(QStringLiteral("stripe.selectedAccountID"), QStringLiteral("A"));
        defaults.setBool(QStringLiteral("stripe.showAllAccounts"), false);
        defaults.setInteger(QStringLiteral("count"), 42);
        defaults.setReal(QStringLiteral("ratio"), 0.25);
        defaults.setStringList(QStringLiteral("muted"), {QStringLiteral("a, b")});
    }
    return readAll(scratch);
}

// What stands in the file's place (or the folder's), made by `make` inside `folder`.
struct DamageCase {
    const char* name;
    std::function<void(const QString& folder, const QString& file, const QByteArray& sound)> make;
    // The path set aside, relative to what was damaged: the file, or the folder.
    bool folderSetAside = false;
};

std::vector<DamageCase> damageCases() {
    return {
        {"RandomBytes",
         [](const QString&, const QString& file, const QByteArray&) {
             std::mt19937 random(7);
             QByteArray bytes(4096, '\0');
             for (char& byte : bytes) {
                 byte = static_cast<char>(random() & 0xff);
             }
             writeFile(file, bytes);
         }},
        {"CutInHalf",
         [](const QString&, const QString& file, const QByteArray& sound) {
             writeFile(file, sound.left(sound.size() / 2));
         }},
        {"NulBytes",
         [](const QString&, const QString& file, const QByteArray& sound) {
             QByteArray bytes = sound;
             bytes.insert(bytes.size() / 3, QByteArray(16, '\0'));
             writeFile(file, bytes);
         }},
        {"InvalidUtf8",
         [](const QString&, const QString& file, const QByteArray& sound) {
             writeFile(file, sound + "broken=\xff\xfe\xc3\n");
         }},
        {"LineThatIsNoIni",
         [](const QString&, const QString& file, const QByteArray& sound) {
             writeFile(file, sound + "just some words\n");
         }},
        {"FolderInItsPlace",
         [](const QString&, const QString& file, const QByteArray&) {
             ASSERT_TRUE(QDir().mkpath(file + QStringLiteral("/inside")));
         }},
        {"SymlinkInItsPlace",
         [](const QString& folder, const QString& file, const QByteArray& sound) {
             const QString target = folder + QStringLiteral("/../elsewhere.conf");
             writeFile(target, sound);
             ASSERT_TRUE(QFile::link(target, file));
         }},
        {"ConfigFolderIsAFile",
         [](const QString& folder, const QString&, const QByteArray& sound) {
             ASSERT_TRUE(QDir(folder).removeRecursively());
             writeFile(folder, sound);
         },
         true},
    };
}

class UserDefaultsDamageTest : public ::testing::TestWithParam<DamageCase> {
protected:
    QTemporaryDir dir_;
};

TEST_P(UserDefaultsDamageTest, TheDamagedFileIsSetAsideWithItsBytesAndTheStoreStartsEmpty) {
    const QString folder = dir_.filePath(QStringLiteral("VembaKrolt"));
    const QString file = folder + QStringLiteral("/VembaKrolt.conf");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray sound = soundFile(dir_.filePath(QStringLiteral("sound.conf")));
    ASSERT_FALSE(sound.isEmpty());
    GetParam().make(folder, file, sound);
    const QString damaged = GetParam().folderSetAside ? folder : file;
    // QFileInfo looks at the file lazily: take what it says now, before the store opens.
    const QFileInfo info(damaged);
    const struct {
        bool isSymLink, isDir, isFile;
    } before{info.isSymLink(), info.isDir(), info.isFile() && !info.isSymLink()};
    const QString linkTarget = info.symLinkTarget();
    const QByteArray bytesBefore = before.isFile ? readAll(damaged) : QByteArray();

    Captured captured;
    UserDefaults defaults(file, captured.log());

    ASSERT_TRUE(defaults.damagedFileSetAside().has_value());
    const QString setAside = *defaults.damagedFileSetAside();
    EXPECT_TRUE(setAside.startsWith(damaged + QStringLiteral(".damaged-")))
        << setAside.toStdString();
    const QFileInfo after(setAside);
    EXPECT_EQ(after.isSymLink(), before.isSymLink);
    EXPECT_EQ(after.isDir(), before.isDir);
    if (before.isSymLink) {
        EXPECT_EQ(after.symLinkTarget(), linkTarget);
        EXPECT_EQ(readAll(linkTarget), sound) << "the link's target is never written";
    } else if (before.isFile) {
        EXPECT_EQ(readAll(setAside), bytesBefore);
    }

    // The store is empty and usable, and what it writes lands in a new file of its own.
    EXPECT_TRUE(defaults.keys().isEmpty());
    EXPECT_TRUE(
        defaults.setString(QStringLiteral("stripe.selectedAccountID"), QStringLiteral("B")));
    EXPECT_TRUE(QFileInfo(file).isFile());
    EXPECT_FALSE(QFileInfo(file).isSymLink());
    if (before.isFile) {
        EXPECT_EQ(readAll(setAside), bytesBefore);
    }

    // Said once, with the codes and the names only.
    ASSERT_EQ(captured.lines.size(), 1u);
    EXPECT_EQ(captured.lines[0].level, SystemLogLevel::error);
    EXPECT_TRUE(captured.lines[0].message.startsWith(QStringLiteral("reset: ")));
    EXPECT_FALSE(captured.lines[0].message.contains(dir_.path()));

    // Opened again, the new file is sound: nothing more is set aside or said.
    Captured again;
    UserDefaults reopened(file, again.log());
    EXPECT_FALSE(reopened.damagedFileSetAside());
    EXPECT_TRUE(again.lines.empty());
    EXPECT_EQ(reopened.string(QStringLiteral("stripe.selectedAccountID")), QStringLiteral("B"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, UserDefaultsDamageTest, ::testing::ValuesIn(damageCases()),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// A value QSettings cannot read back, in a file that is sound otherwise, costs that value only:
// the file is copied aside whole, and every other choice of the user stays, in memory and in the
// file.
struct ValueDamageCase {
    const char* name;
    // The line that replaces the selected account's.
    QByteArray line;
};

class UserDefaultsValueDamageTest : public ::testing::TestWithParam<ValueDamageCase> {
protected:
    QTemporaryDir dir_;
};

TEST_P(UserDefaultsValueDamageTest, OnlyTheDamagedValueIsDroppedAndTheFileIsCopiedAsItWas) {
    const QString file = dir_.filePath(QStringLiteral("VembaKrolt.conf"));
    {
        UserDefaults defaults(file);
        defaults.setBool(QStringLiteral("onboarding.completed"), true);
        defaults.setString(QStringLiteral("overview.revenueSource"), QStringLiteral("stripe"));
        defaults.setString(QStringLiteral("notifications.mutedStripeAccountIDs"),
                           QStringLiteral("A,B"));
        defaults.setData(QStringLiteral("notifications.stripePurchaseSnapshot.A"), "baseline");
        defaults.setString(QStringLiteral("stripe.selectedAccountID"), QStringLiteral("A"));
    }
    QByteArray bytes = readAll(file);
    const qsizetype at = bytes.indexOf("stripe.selectedAccountID=");
    ASSERT_GE(at, 0);
    bytes.replace(at, bytes.indexOf('\n', at) - at, GetParam().line);
    writeFile(file, bytes);

    Captured captured;
    UserDefaults defaults(file, captured.log());

    ASSERT_TRUE(defaults.damagedFileSetAside().has_value());
    EXPECT_TRUE(defaults.damagedFileSetAside()->startsWith(file + QStringLiteral(".damaged-")));
    EXPECT_EQ(readAll(*defaults.damagedFileSetAside()), bytes) << "copied whole, as it was";
    EXPECT_FALSE(defaults.contains(QStringLiteral("stripe.selectedAccountID")));
    const auto expectChoicesKept = [](const UserDefaults& store) {
        EXPECT_EQ(store.boolean(QStringLiteral("onboarding.completed")), true);
        EXPECT_EQ(store.string(QStringLiteral("overview.revenueSource")), QStringLiteral("stripe"));
        EXPECT_EQ(store.string(QStringLiteral("notifications.mutedStripeAccountIDs")),
                  QStringLiteral("A,B"));
        EXPECT_EQ(store.data(QStringLiteral("notifications.stripePurchaseSnapshot.A")),
                  QByteArray("baseline"));
    };
    expectChoicesKept(defaults);
    EXPECT_TRUE(defaults.canSave());
    ASSERT_EQ(captured.lines.size(), 1u);
    EXPECT_EQ(captured.lines[0].level, SystemLogLevel::error);
    EXPECT_TRUE(captured.lines[0].message.contains(QStringLiteral("undecodable-value")))
        << captured.lines[0].message.toStdString();
    EXPECT_FALSE(captured.lines[0].message.contains(dir_.path()));

    // The file itself lost the value only: opened again, it is sound and holds every choice.
    Captured again;
    const UserDefaults reopened(file, again.log());
    EXPECT_FALSE(reopened.damagedFileSetAside());
    EXPECT_TRUE(again.lines.empty());
    expectChoicesKept(reopened);
    EXPECT_FALSE(readAll(file).contains("stripe.selectedAccountID"));
}

// QSettings undoes the file's escapes and quotes before it reads a value: however the "@" is
// spelt, the value is the same damaged one.
INSTANTIATE_TEST_SUITE_P(
    Kinds, UserDefaultsValueDamageTest,
    ::testing::Values(
        ValueDamageCase{"Variant", R"(stripe.selectedAccountID=@Variant(\0\0\0\x7f garbage))"},
        ValueDamageCase{"Invalid", "stripe.selectedAccountID=@Invalid()"},
        ValueDamageCase{"HexEscapedAt", R"(stripe.selectedAccountID=\x40Invalid())"},
        ValueDamageCase{"OctalEscapedAt", R"(stripe.selectedAccountID=\100Invalid())"},
        ValueDamageCase{"Quoted", R"v(stripe.selectedAccountID="@Invalid()")v"},
        ValueDamageCase{"QuotedInParts", R"v(stripe.selectedAccountID="@"Invalid())v"},
        ValueDamageCase{"QuotedAndEscapedWithBlanks",
                        R"v(stripe.selectedAccountID =  "\x40Invalid()")v"},
        ValueDamageCase{"EscapedVariant",
                        R"(stripe.selectedAccountID=\x40Variant(\0\0\0\x7f garbage))"},
        ValueDamageCase{"QuotedVariant",
                        R"v(stripe.selectedAccountID="@Variant(\0\0\0\x7f garbage)")v"},
        // A list is read element by element, each as a single value: one damaged element costs
        // the list, and nothing else.
        ValueDamageCase{"VariantInAList",
                        R"(stripe.selectedAccountID=x, @Variant(\0\0\0\x7f garbage))"},
        ValueDamageCase{"QuotedInvalidInAList",
                        R"v(stripe.selectedAccountID=x,"a, b",  "@Invalid()", y)v"},
        ValueDamageCase{"EscapedAtInAList", R"(stripe.selectedAccountID=x\,y, \x40Invalid())"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// A damaged file in a folder that takes no writes cannot be set aside: it stays untouched, the
// store runs from memory on what it could read of it, says it cannot save, and once the folder
// takes writes sets the file aside and writes what the run kept.
struct ReadOnlyDamageCase {
    const char* name;
    // Damages the sound preferences `sound`; the line of the selected account is its last.
    std::function<QByteArray(const QByteArray& sound)> damage;
    // Whether the other values survive (only one value was damaged).
    bool othersKept;
};

class UserDefaultsReadOnlyDamageTest : public ::testing::TestWithParam<ReadOnlyDamageCase> {
protected:
    QTemporaryDir dir_;
};

TEST_P(UserDefaultsReadOnlyDamageTest, RunsFromMemoryAndIsSetAsideOnceTheFolderTakesWrites) {
    const QString folder = dir_.filePath(QStringLiteral("VembaKrolt"));
    const QString file = folder + QStringLiteral("/VembaKrolt.conf");
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        UserDefaults seed(file);
        seed.setBool(QStringLiteral("onboarding.completed"), true);
        seed.setString(QStringLiteral("stripe.selectedAccountID"), QStringLiteral("A"));
    }
    const QByteArray damaged = GetParam().damage(readAll(file));
    writeFile(file, damaged);
    ReadOnlyFolder readOnly(folder);
    if (!readOnly.refuses()) {
        GTEST_SKIP() << "no folder can be made read-only here";
    }

    Captured captured;
    UserDefaults defaults(file, captured.log());

    EXPECT_FALSE(defaults.damagedFileSetAside());
    EXPECT_FALSE(defaults.canSave()) << "the settings-cannot-be-saved notice reads this";
    EXPECT_EQ(defaults.boolean(QStringLiteral("onboarding.completed")),
              GetParam().othersKept ? std::optional(true) : std::nullopt);
    EXPECT_FALSE(defaults.contains(QStringLiteral("stripe.selectedAccountID")));
    // Writes are kept in memory for this run, though not yet saved.
    EXPECT_FALSE(
        defaults.setString(QStringLiteral("stripe.selectedAccountID"), QStringLiteral("B")));
    EXPECT_EQ(defaults.string(QStringLiteral("stripe.selectedAccountID")), QStringLiteral("B"));
    EXPECT_TRUE(defaults.setAsideDamagedValue(QStringLiteral("registry"), QStringLiteral("x")) ==
                std::nullopt);
    EXPECT_FALSE(defaults.flush());
    EXPECT_EQ(readAll(file), damaged) << "the damaged file is never written over";
    ASSERT_GE(captured.lines.size(), 1u);
    EXPECT_TRUE(captured.lines[0].message.startsWith(QStringLiteral("VembaKrolt.conf is damaged ")))
        << captured.lines[0].message.toStdString();
    EXPECT_TRUE(captured.lines[0].message.contains(QStringLiteral("running from memory")));

    readOnly.writable();
    ASSERT_TRUE(defaults.flush());
    EXPECT_TRUE(defaults.canSave());
    const QStringList aside = QDir(folder).entryList({QStringLiteral("VembaKrolt.conf.damaged-*")});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readAll(folder + QLatin1Char('/') + aside[0]), damaged);
    Captured again;
    const UserDefaults reopened(file, again.log());
    EXPECT_FALSE(reopened.damagedFileSetAside());
    EXPECT_TRUE(again.lines.empty());
    EXPECT_EQ(reopened.string(QStringLiteral("stripe.selectedAccountID")), QStringLiteral("B"));
    EXPECT_EQ(reopened.boolean(QStringLiteral("onboarding.completed")),
              GetParam().othersKept ? std::optional(true) : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UserDefaultsReadOnlyDamageTest,
    ::testing::Values(
        ReadOnlyDamageCase{
            "CutOff", [](const QByteArray& sound) { return sound.left(sound.size() - 3); }, false},
        ReadOnlyDamageCase{"OneVariantValue",
                           [](const QByteArray& sound) {
                               QByteArray bytes = sound;
                               const qsizetype at = bytes.indexOf("stripe.selectedAccountID=");
                               bytes.replace(at, bytes.indexOf('\n', at) - at,
                                             "stripe.selectedAccountID=@Variant(\\0\\x1)");
                               return bytes;
                           },
                           true}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The names created in a folder while a CreationWatch on it lives, even those removed at once.
class CreationWatch {
public:
    explicit CreationWatch(const QString& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        watching_ = fd_ >= 0 && ::inotify_add_watch(fd_, QFile::encodeName(folder).constData(),
                                                    IN_CREATE | IN_MOVED_TO) >= 0;
    }
    CreationWatch(const CreationWatch&) = delete;
    CreationWatch& operator=(const CreationWatch&) = delete;
    ~CreationWatch() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    bool watching() const { return watching_; }
    QStringList created() {
        alignas(inotify_event) char buffer[16384];
        for (ssize_t n = 0; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                names_.append(QFile::decodeName(event->len > 0 ? event->name : ""));
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return names_;
    }

private:
    int fd_;
    bool watching_ = false;
    QStringList names_;
};

// What the check makes of the preferences on opening (each value, the purchase and widget
// snapshots among them) is read in memory: a start on damaged and on sound preferences creates
// nothing outside the preferences' folder, not even for a moment, where a crash would leave it
// beyond what "Forget this computer" removes.
TEST(UserDefaultsScratchTest, AStartCreatesNothingOutsideThePreferencesFolder) {
    QTemporaryDir home;
    QTemporaryDir temp;
    ASSERT_TRUE(home.isValid() && temp.isValid());
    const QByteArray savedTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    const auto restoreTemp = qScopeGuard([&savedTemp] {
        if (savedTemp.isNull()) {
            qunsetenv("TMPDIR");
        } else {
            qputenv("TMPDIR", savedTemp);
        }
    });
    ASSERT_EQ(QDir::tempPath(), QDir(temp.path()).canonicalPath());
    const QString folder = home.filePath(QStringLiteral("VembaKrolt"));
    const QString readOnlyFolder = home.filePath(QStringLiteral("ReadOnly"));
    ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(readOnlyFolder));
    const QString standard = folder + QStringLiteral("/VembaKrolt.conf");
    const QString suite = folder + QStringLiteral("/group.pellwyndarose.VembaKrolt.conf");
    {
        UserDefaults seed(standard);
        seed.setData(QStringLiteral("notifications.stripePurchaseSnapshot.A"), "ch_1 1999");
        seed.setString(QStringLiteral("stripe.selectedAccountID"), QStringLiteral("A"));
        UserDefaults seedSuite(suite);
        seedSuite.setData(QStringLiteral("widget.snapshot"), R"({"revenue":"$1,234.56"})");
    }
    // Damaged values, alone and in a list, beside quoted ones that are sound: every one of them is
    // looked at closely.
    const QByteArray damaged = readAll(standard) + "odd=\"@Invalid()\"\n" +
                               "listed=x, @Variant(\\0\\0\\0\\x7f garbage)\n" + "note=\"a, b\"\n";
    writeFile(standard, damaged);
    writeFile(suite, readAll(suite) + "note=\"@@quoted\"\n");
    writeFile(readOnlyFolder + QStringLiteral("/VembaKrolt.conf"), damaged);
    CreationWatch inTemp(temp.path());
    CreationWatch inHome(home.path());
    ASSERT_TRUE(inTemp.watching() && inHome.watching());

    {
        const UserDefaults opened(standard);
        EXPECT_TRUE(opened.damagedFileSetAside().has_value());
        EXPECT_EQ(opened.data(QStringLiteral("notifications.stripePurchaseSnapshot.A")),
                  QByteArray("ch_1 1999"));
        const UserDefaults openedSuite(suite);
        EXPECT_FALSE(openedSuite.damagedFileSetAside());
        EXPECT_EQ(openedSuite.data(QStringLiteral("widget.snapshot")),
                  QByteArray(R"({"revenue":"$1,234.56"})"));
    }
    // Damage that cannot be set aside: what could be read of the file is read from memory too.
    ReadOnlyFolder readOnly(readOnlyFolder);
    if (readOnly.refuses()) {
        const UserDefaults opened(readOnlyFolder + QStringLiteral("/VembaKrolt.conf"));
        EXPECT_FALSE(opened.damagedFileSetAside());
        EXPECT_EQ(opened.data(QStringLiteral("notifications.stripePurchaseSnapshot.A")),
                  QByteArray("ch_1 1999"));
    }
    readOnly.writable();

    EXPECT_TRUE(inTemp.created().isEmpty())
        << "created in the temporary folder: " << inTemp.created().join(u' ').toStdString();
    EXPECT_TRUE(inHome.created().isEmpty())
        << "created beside the preferences' folder: " << inHome.created().join(u' ').toStdString();
}

// The choices a user would miss, each of a kind of its own, with a list that QSettings quotes
// beside them; the selected account's line is replaced by `damagedLine`. The file's bytes.
QByteArray writeChoicesWithOneDamagedValue(const QString& file, const QByteArray& damagedLine) {
    {
        UserDefaults defaults(file);
        defaults.setBool(QStringLiteral("onboarding.completed"), true);
        defaults.setString(QStringLiteral("stripe.menuBar.period"), QStringLiteral("thisYear"));
        defaults.setBool(QStringLiteral("notifications.purchaseAlertsEnabled"), false);
        defaults.setData(QStringLiteral("notifications.stripePurchaseSnapshot.A"), "ch_1 1999");
        defaults.setStringList(QStringLiteral("muted"), {QStringLiteral("a, b")});
        defaults.setString(QStringLiteral("stripe.selectedAccountID"), QStringLiteral("A"));
    }
    QByteArray bytes = readAll(file);
    const qsizetype at = bytes.indexOf("stripe.selectedAccountID=");
    bytes.replace(at, bytes.indexOf('\n', at) - at, damagedLine);
    writeFile(file, bytes);
    return bytes;
}

void expectChoicesKept(const UserDefaults& store) {
    EXPECT_FALSE(store.contains(QStringLiteral("stripe.selectedAccountID")));
    EXPECT_EQ(store.boolean(QStringLiteral("onboarding.completed")), true);
    EXPECT_EQ(store.string(QStringLiteral("stripe.menuBar.period")), QStringLiteral("thisYear"));
    EXPECT_EQ(store.boolean(QStringLiteral("notifications.purchaseAlertsEnabled")), false);
    EXPECT_EQ(store.data(QStringLiteral("notifications.stripePurchaseSnapshot.A")),
              QByteArray("ch_1 1999"));
    EXPECT_EQ(store.stringList(QStringLiteral("muted")), QStringList{QStringLiteral("a, b")});
}

// What is in the preferences' folder besides the file, its lock and what was set aside.
QStringList strayFiles(const QString& file) {
    const QFileInfo info(file);
    QStringList stray =
        QDir(info.absolutePath())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    stray.removeIf([&info](const QString& name) {
        return name == info.fileName() || name == info.fileName() + QStringLiteral(".guard") ||
               name.startsWith(info.fileName() + QStringLiteral(".damaged-"));
    });
    return stray;
}

// Three kinds of damaged value: one plain, one that only QSettings' reading shows, and one element
// of a list.
const ValueDamageCase damagedValues[] = {
    {"Variant", R"(stripe.selectedAccountID=@Variant(\0\0\0\x7f garbage))"},
    {"HexEscapedAt", R"(stripe.selectedAccountID=\x40Invalid())"},
    {"QuotedInvalidInAList", R"v(stripe.selectedAccountID=x,"a, b",  "@Invalid()", y)v"},
};

// Where the system makes no memory file (a sandbox that refuses them), the check reads its copies
// in the preferences' own folder, in a file without a name or, where the file system has none, in
// one removed once read: a damaged value still costs that value only, and nothing of the check
// stays in the folder.
class UserDefaultsWithoutMemoryFilesTest
    : public ::testing::TestWithParam<std::tuple<NamelessFiles, ValueDamageCase>> {
protected:
    QTemporaryDir dir_;
};

TEST_P(UserDefaultsWithoutMemoryFilesTest, OnlyTheDamagedValueIsLostAndNothingStaysBehind) {
    const auto& [nameless, damage] = GetParam();
    const QString folder = dir_.filePath(QStringLiteral("VembaKrolt"));
    const QString file = folder + QStringLiteral("/VembaKrolt.conf");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray bytes = writeChoicesWithOneDamagedValue(file, damage.line);
    CreationWatch inFolder(folder);
    ASSERT_TRUE(inFolder.watching());

    const bool ran = runWithoutMemoryFiles(nameless, [&] {
        ASSERT_EQ(::memfd_create("probe", MFD_CLOEXEC), -1);
        Captured captured;
        {
            const UserDefaults defaults(file, captured.log());
            ASSERT_TRUE(defaults.damagedFileSetAside().has_value());
            EXPECT_EQ(readAll(*defaults.damagedFileSetAside()), bytes);
            expectChoicesKept(defaults);
            EXPECT_TRUE(defaults.canSave());
        }
        ASSERT_EQ(captured.lines.size(), 1u);
        EXPECT_TRUE(captured.lines[0].message.contains(QStringLiteral("undecodable-value")))
            << captured.lines[0].message.toStdString();
        Captured again;
        const UserDefaults reopened(file, again.log());
        EXPECT_FALSE(reopened.damagedFileSetAside());
        EXPECT_TRUE(again.lines.empty());
        expectChoicesKept(reopened);
    });
    if (!ran) {
        GTEST_SKIP() << "no seccomp filter can be installed here";
    }
    EXPECT_EQ(strayFiles(file), QStringList());
    const QStringList scratch = inFolder.created().filter(QStringLiteral("check"));
    if (nameless == NamelessFiles::allowed) {
        EXPECT_TRUE(scratch.isEmpty()) << scratch.join(u' ').toStdString();
    } else {
        EXPECT_FALSE(scratch.isEmpty()) << "a named scratch file was used";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UserDefaultsWithoutMemoryFilesTest,
    ::testing::Combine(::testing::Values(NamelessFiles::allowed, NamelessFiles::refused),
                       ::testing::ValuesIn(damagedValues)),
    [](const auto& testCase) {
        return std::string(std::get<0>(testCase.param) == NamelessFiles::allowed ? "Nameless"
                                                                                 : "Named") +
               "ScratchFile_" + std::get<1>(testCase.param).name;
    });

// A file the check cannot read a copy of (no memory file and a folder that takes no file, or no
// descriptor to spare) is no damaged file: it is left as it was and nothing is set aside, the
// store runs from memory and says it cannot save, and once the check can be made, the next flush
// costs the damaged value only.
class UserDefaultsNotCheckedTest : public ::testing::TestWithParam<ValueDamageCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(folder_));
        bytes_ = writeChoicesWithOneDamagedValue(file_, GetParam().line);
    }

    // While the check cannot be made: a write is kept in memory, not saved.
    static void writeUnchecked(UserDefaults& defaults) {
        EXPECT_FALSE(defaults.damagedFileSetAside());
        EXPECT_FALSE(defaults.canSave());
        EXPECT_FALSE(
            defaults.setString(QStringLiteral("overview.revenueSource"), QStringLiteral("stripe")));
        EXPECT_FALSE(defaults.flush());
        EXPECT_EQ(defaults.string(QStringLiteral("overview.revenueSource")),
                  QStringLiteral("stripe"));
    }

    // Opens the store while the process has no file descriptor to spare, so that it cannot check
    // its file; `meanwhile` runs on it before the limit is lifted.
    void openWithoutADescriptorToSpare(std::optional<UserDefaults>& defaults, Captured& captured,
                                       void (*meanwhile)(UserDefaults&) = nullptr) const {
        rlimit limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        rlimit starved = limit;
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(lowestFree, 0);
        ::close(lowestFree);
        starved.rlim_cur = static_cast<rlim_t>(lowestFree);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &starved), 0);
        defaults.emplace(file_, captured.log());
        if (meanwhile != nullptr) {
            meanwhile(*defaults);
        }
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }

    void expectLeftAsItWas(const UserDefaults& defaults, const Captured& captured) const {
        EXPECT_EQ(readAll(file_), bytes_) << "nothing is written over the file";
        EXPECT_TRUE(defaults.setAsideFiles().isEmpty());
        ASSERT_FALSE(captured.lines.empty());
        EXPECT_EQ(captured.lines[0].level, SystemLogLevel::error);
        EXPECT_TRUE(captured.lines[0].message.contains(QStringLiteral("could not be checked")))
            << captured.lines[0].message.toStdString();
        EXPECT_FALSE(captured.lines[0].message.contains(dir_.path()));
    }

    void expectOnlyTheValueLostOnceChecked(UserDefaults& defaults) const {
        ASSERT_TRUE(defaults.flush());
        EXPECT_TRUE(defaults.canSave());
        const QStringList aside = defaults.setAsideFiles();
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(readAll(aside[0]), bytes_);
        const UserDefaults reopened(file_);
        expectChoicesKept(reopened);
        EXPECT_EQ(reopened.string(QStringLiteral("overview.revenueSource")),
                  QStringLiteral("stripe"));
    }

    QTemporaryDir dir_;
    QString folder_ = dir_.filePath(QStringLiteral("VembaKrolt"));
    QString file_ = folder_ + QStringLiteral("/VembaKrolt.conf");
    QByteArray bytes_;
};

TEST_P(UserDefaultsNotCheckedTest, WithoutMemoryFilesInAFolderThatTakesNoFile) {
    ReadOnlyFolder readOnly(folder_);
    if (!readOnly.refuses()) {
        GTEST_SKIP() << "no folder can be made read-only here";
    }
    const bool ran = runWithoutMemoryFiles(NamelessFiles::allowed, [&] {
        Captured captured;
        UserDefaults defaults(file_, captured.log());
        writeUnchecked(defaults);
        {
            // Opened again (a suite dropped and opened anew) and flushed: said once all the same.
            UserDefaults again(file_, captured.log());
            EXPECT_FALSE(again.flush());
            EXPECT_FALSE(defaults.flush());
        }
        expectLeftAsItWas(defaults, captured);
        EXPECT_EQ(
            std::count_if(captured.lines.cbegin(), captured.lines.cend(),
                          [](const LogLine& line) {
                              return line.message.contains(QStringLiteral("could not be checked"));
                          }),
            1);
        readOnly.writable();
        expectOnlyTheValueLostOnceChecked(defaults);
    });
    if (!ran) {
        GTEST_SKIP() << "no seccomp filter can be installed here";
    }
}

TEST_P(UserDefaultsNotCheckedTest, WithoutADescriptorToSpare) {
    Captured captured;
    std::optional<UserDefaults> defaults;
    ASSERT_NO_FATAL_FAILURE(openWithoutADescriptorToSpare(defaults, captured, writeUnchecked));
    expectLeftAsItWas(*defaults, captured);
    expectOnlyTheValueLostOnceChecked(*defaults);
}

// The file checked at last while the application runs holds other choices than the store ran on
// meanwhile (a completed setup, a saved period): each is announced, then that the file was read
// again, so that what shows them (the setup guide, the tray's period) follows.
TEST_P(UserDefaultsNotCheckedTest, AFileCheckedLaterIsAnnouncedAsReadAgain) {
    Captured captured;
    std::optional<UserDefaults> defaults;
    ASSERT_NO_FATAL_FAILURE(openWithoutADescriptorToSpare(defaults, captured));
    EXPECT_FALSE(defaults->boolean(QStringLiteral("onboarding.completed")));
    QObject receiver;
    QStringList announced;
    int reread = 0;
    QObject::connect(defaults->changes(), &UserDefaultsChanges::changed, &receiver,
                     [&announced](const QString& key) { announced.append(key); });
    QObject::connect(defaults->changes(), &UserDefaultsChanges::reread, &receiver,
                     [&reread, &announced] {
                         ++reread;
                         // The keys come first: a view that reads again finds them all.
                         EXPECT_TRUE(announced.contains(QStringLiteral("onboarding.completed")));
                     });
    ASSERT_TRUE(defaults->flush());
    QCoreApplication::processEvents();
    EXPECT_EQ(reread, 1);
    EXPECT_TRUE(announced.contains(QStringLiteral("onboarding.completed")))
        << announced.join(u' ').toStdString();
    EXPECT_TRUE(announced.contains(QStringLiteral("stripe.menuBar.period")));
    EXPECT_FALSE(announced.contains(QStringLiteral("stripe.selectedAccountID")))
        << "the damaged value was never read";
    EXPECT_EQ(defaults->boolean(QStringLiteral("onboarding.completed")), true);
    // Said once: a later flush reads nothing new.
    ASSERT_TRUE(defaults->flush());
    QCoreApplication::processEvents();
    EXPECT_EQ(reread, 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, UserDefaultsNotCheckedTest, ::testing::ValuesIn(damagedValues),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// Without a copy to read (no memory file, a folder that takes no file), a file that holds no value
// of the damaged kinds is read as it is: every choice applies, values that QSettings quoted or
// escaped and texts led by an escaped "@" included, and the log says only that it cannot be saved.
TEST(UserDefaultsUncheckedSoundFileTest, IsReadAsUsualWithoutAScratchCopy) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("VembaKrolt"));
    const QString file = folder + QStringLiteral("/VembaKrolt.conf");
    ASSERT_TRUE(QDir().mkpath(folder));
    QByteArray bytes = writeChoicesWithOneDamagedValue(file, "stripe.selectedAccountID=s:A");
    bytes += "note=\"s:a, @Invalid()\"\nescaped=s:x, \\x40@Variant(\nplain=@@Invalid()\n";
    writeFile(file, bytes);
    ReadOnlyFolder readOnly(folder);
    if (!readOnly.refuses()) {
        GTEST_SKIP() << "no folder can be made read-only here";
    }
    const bool ran = runWithoutMemoryFiles(NamelessFiles::allowed, [&] {
        Captured captured;
        {
            UserDefaults defaults(file, captured.log());
            EXPECT_FALSE(defaults.damagedFileSetAside());
            EXPECT_EQ(defaults.string(QStringLiteral("stripe.selectedAccountID")),
                      QStringLiteral("A"));
            EXPECT_EQ(defaults.string(QStringLiteral("note")), QStringLiteral("a, @Invalid()"));
            EXPECT_FALSE(defaults.canSave());
            // Opened again: nothing more is said.
            const UserDefaults again(file, captured.log());
            EXPECT_EQ(again.boolean(QStringLiteral("onboarding.completed")), true);
        }
        for (const LogLine& line : captured.lines) {
            EXPECT_FALSE(line.message.contains(QStringLiteral("could not be checked")))
                << line.message.toStdString();
        }
        EXPECT_EQ(std::count_if(captured.lines.cbegin(), captured.lines.cend(),
                                [](const LogLine& line) {
                                    return line.message.contains(QStringLiteral("cannot be saved"));
                                }),
                  1);
    });
    if (!ran) {
        GTEST_SKIP() << "no seccomp filter can be installed here";
    }
    EXPECT_EQ(readAll(file), bytes);
}

// A copy of the preferences that a check made under a name and a crash left behind goes at the
// next start; one a check is reading now (which holds its lock) stays, as does anything else.
TEST(UserDefaultsScratchTest, ACopyACrashLeftBehindGoesAtTheNextStart) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("VembaKrolt"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString left = folder + QStringLiteral("/.preferences-check-Ab12Cd");
    const QString reading = folder + QStringLiteral("/.preferences-check-Zz98Yy");
    const QString other = folder + QStringLiteral("/.preferences-check-notes.txt");
    for (const QString& path : {left, reading, other}) {
        writeFile(path, "v0=@@stripe.selectedAccountID\n");
    }
    const int held = ::open(QFile::encodeName(reading).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    const UserDefaults opened(folder + QStringLiteral("/VembaKrolt.conf"));
    EXPECT_FALSE(QFile::exists(left));
    EXPECT_TRUE(QFile::exists(reading));
    EXPECT_TRUE(QFile::exists(other));
    EXPECT_TRUE(opened.abandonedCheckCopies().isEmpty());
    ::close(held);
    EXPECT_EQ(opened.abandonedCheckCopies(), QStringList{reading});
}

TEST(UserDefaultsSoundFileTest, SoundFilesAreNeverSetAside) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("VembaKrolt/VembaKrolt.conf"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("VembaKrolt"))));
    const QByteArray sound = soundFile(dir.filePath(QStringLiteral("sound.conf")));
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"written by the store", sound},
        {"empty", QByteArray()},
        {"comments and blank lines", "; kept by hand\n\n" + sound + "\n# end\n"},
        {"crlf line ends", QByteArray(sound).replace("\n", "\r\n")},
        {"edge values",
         "[General]\nempty=s:\nnothing=x:\nnone=\"l:[]\"\ninfinite=d:inf\nbig=i:-"
         "9223372036854775808\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file, c.bytes);
        Captured captured;
        UserDefaults defaults(file, captured.log());
        EXPECT_FALSE(defaults.damagedFileSetAside());
        EXPECT_TRUE(captured.lines.empty());
        EXPECT_EQ(readAll(file), c.bytes);
    }
    // Only the file itself: the scratch copy and the lock beside it are no set-aside files.
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("VembaKrolt")))
                    .entryList({QStringLiteral("*.damaged-*")})
                    .isEmpty());
}

// A value the store does not write (a hand edit, a newer version's kind) sets nothing aside: it
// reads as absent, stays in the file as it was through later writes, and is said once.
TEST(UserDefaultsSoundFileTest, AValueNotRecognisedIsKeptAndIgnored) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("VembaKrolt/VembaKrolt.conf"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("VembaKrolt"))));
    const QByteArray sound = soundFile(dir.filePath(QStringLiteral("sound.conf")));
    const struct {
        const char* name;
        QByteArray line;
        const char* key;
    } cases[] = {
        {"an unknown tag", "some.key=zz:1\n", "some.key"},
        {"an unknown tag on a known key", "stripe.menuBar.period=q:what\n",
         "stripe.menuBar.period"},
        {"data that is no base64", "blob=x:%%%notbase64\n", "blob"},
        {"a list in QSettings' own form", "plain=a, b\n", "plain"},
        // QSettings' escape for a text that starts with "@": the text "@Invalid()", not its mark.
        {"a text starting with an at sign", "odd=@@Invalid()\n", "odd"},
        {"a list with such a text", "odd=x, @@Invalid()\n", "odd"},
        // A comma inside quotes makes no list: one text, whose "@" is not at its start.
        {"a quoted text with a comma", "odd=\"a, @Invalid()\"\n", "odd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file, sound + c.line);
        Captured captured;
        {
            UserDefaults defaults(file, captured.log());
            EXPECT_FALSE(defaults.damagedFileSetAside());
            EXPECT_FALSE(defaults.string(QString::fromLatin1(c.key)));
            EXPECT_FALSE(defaults.data(QString::fromLatin1(c.key)));
            EXPECT_EQ(defaults.string(QStringLiteral("stripe.selectedAccountID")),
                      QStringLiteral("A"));
            EXPECT_EQ(defaults.integer(QStringLiteral("count")), 42);
            EXPECT_EQ(defaults.stringList(QStringLiteral("muted")),
                      QStringList{QStringLiteral("a, b")});
            EXPECT_TRUE(defaults.setInteger(QStringLiteral("count"), 43));
            EXPECT_TRUE(defaults.flush());
        }
        ASSERT_EQ(captured.lines.size(), 1U);
        EXPECT_EQ(captured.lines[0].level, SystemLogLevel::warning);
        EXPECT_TRUE(captured.lines[0].message.contains(QStringLiteral("not recognised")));
        const QByteArray after = readAll(file);
        EXPECT_TRUE(after.contains(c.line)) << after.toStdString();
        EXPECT_TRUE(after.contains("count=i:43"));
    }
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("VembaKrolt")))
                    .entryList({QStringLiteral("*.damaged-*")})
                    .isEmpty());
}

// A writer killed at any moment leaves the old or the new file: it always parses, and it is never
// taken for a damaged one. The writer rewrites a list whose every element names the list's size,
// so that a half-written value would show.
TEST(UserDefaultsKillDuringWriteTest, AWriterKilledAtRandomMomentsLeavesAWholeFile) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("VembaKrolt/VembaKrolt.conf"));
    std::random_device seedSource;
    const unsigned seed = seedSource();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMicroseconds(0, 20000);

    int kills = 0;
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        QProcess writer;
        writer.setProgram(QStringLiteral(VK_PREFERENCES_WRITER));
        writer.setArguments({file, QString::number(round)});
        writer.start();
        ASSERT_TRUE(writer.waitForStarted(60000));
        // The first write has reached the file: from here on every moment is mid-loop.
        while (!writer.canReadLine()) {
            ASSERT_TRUE(writer.waitForReadyRead(60000)) << writer.readAllStandardError().data();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        writer.kill();
        ASSERT_TRUE(writer.waitForFinished(60000));
        kills += writer.exitStatus() == QProcess::CrashExit ? 1 : 0;

        Captured captured;
        UserDefaults defaults(file, captured.log());
        ASSERT_FALSE(defaults.damagedFileSetAside()) << readAll(file).left(2000).data();
        ASSERT_TRUE(captured.lines.empty());
        const auto list = defaults.stringList(QStringLiteral("payload"));
        ASSERT_TRUE(list.has_value());
        ASSERT_FALSE(list->isEmpty());
        for (const QString& element : *list) {
            ASSERT_EQ(element, QStringLiteral("size-%1").arg(list->size()));
        }
        const auto rounds = defaults.integer(QStringLiteral("round"));
        ASSERT_TRUE(rounds.has_value());
        EXPECT_LE(*rounds, round);
    }
    EXPECT_EQ(kills, 50) << "the writer runs until it is killed";
}

// A writer killed after creating the settings' lock file and before naming itself in it leaves it
// empty. The next write goes ahead at once instead of waiting for the lock file to grow old.
TEST(UserDefaultsKillDuringWriteTest, AnEmptyLockFileLeftByAKilledWriterHoldsNoWriteUp) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("VembaKrolt/VembaKrolt.conf"));
    Captured captured;
    UserDefaults defaults(file, captured.log());
    ASSERT_TRUE(defaults.setInteger(QStringLiteral("round"), 1));
    QFile lock(file + QStringLiteral(".lock"));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.close();

    // Off the application's thread a change reaches the file before the call returns.
    auto write = std::async(std::launch::async, [&defaults] {
        return defaults.setInteger(QStringLiteral("round"), 2);
    });
    ASSERT_EQ(write.wait_for(ceiling(std::chrono::seconds(5))), std::future_status::ready)
        << "the write waits for the abandoned lock file to grow old";
    EXPECT_TRUE(write.get());
    EXPECT_EQ(UserDefaults(file, captured.log()).integer(QStringLiteral("round")), 2);
    EXPECT_FALSE(QFile::exists(lock.fileName()));
}

}  // namespace
}  // namespace vk::test
