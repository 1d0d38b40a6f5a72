/*
 * Checks on a real temporary folder that directories are created for their owner alone, that a
 * parent already there keeps its mode, and that a file in the path makes the call fail.
 */
#include "platform/PrivateDirectory.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vk {
namespace {

mode_t modeOf(const QString& path) {
    struct stat info {};
    // A failed stat gives 0, which no expected mode equals, so a missing directory fails the
    // comparison.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return 0;
    }
    // Drops the file type bits: a directory's 040700 becomes 0700.
    return info.st_mode & 07777;
}

// A umask that would leave new directories readable by everyone, as many desktops set it.
class PrivateDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The umask belongs to the whole process, so the old one is kept for TearDown.
        previous_ = ::umask(022);
    }
    void TearDown() override { ::umask(previous_); }

    QString at(const char* relative) const { return dir_.filePath(QString::fromLatin1(relative)); }

    QTemporaryDir dir_;
    mode_t previous_ = 0;
};

TEST_F(PrivateDirectoryTest, EveryCreatedLevelIsOwnerOnlyAndExistingOnesKeepTheirMode) {
    // QTemporaryDir makes its folder 0700; widening it to 0755 shows whether the call leaves it
    // alone.
    ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);
    ASSERT_TRUE(makePrivateDirectory(at("data/VembaKrolt/ReportingArchive")));
    for (const char* level : {"data", "data/VembaKrolt", "data/VembaKrolt/ReportingArchive"}) {
        EXPECT_EQ(modeOf(at(level)), 0700u) << level;
    }
    EXPECT_EQ(modeOf(dir_.path()), 0755u);

    // An existing leaf is restricted as well; one more call changes nothing.
    ASSERT_EQ(::chmod(QFile::encodeName(at("data/VembaKrolt/ReportingArchive")).constData(), 0755),
              0);
    ASSERT_TRUE(makePrivateDirectory(at("data/VembaKrolt/ReportingArchive")));
    EXPECT_EQ(modeOf(at("data/VembaKrolt/ReportingArchive")), 0700u);
}

TEST_F(PrivateDirectoryTest, AFileInTheWayIsAFailure) {
    QFile file(at("taken"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_FALSE(makePrivateDirectory(at("taken")));
    // Here the file stands where a parent is needed, not at the leaf.
    EXPECT_FALSE(makePrivateDirectory(at("taken/below")));
}

}  // namespace
}  // namespace vk
