#include "platform/media/QtSoundPlayer.h"

#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

namespace vk::test {
namespace {

// The chime is compiled in: a 16-bit mono PCM WAV at 44.1 kHz, a fraction of a second long.
TEST(QtSoundPlayer, TheBundledChimeIsAShortPcmWave) {
    QFile file(QStringLiteral(":/vembakrolt/sounds/moneySFX1.wav"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray wave = file.readAll();
    ASSERT_GE(wave.size(), 44);
    EXPECT_EQ(wave.left(4), QByteArray("RIFF"));
    EXPECT_EQ(wave.mid(8, 8), QByteArray("WAVEfmt "));
    const auto* header = reinterpret_cast<const uchar*>(wave.constData());
    EXPECT_EQ(qFromLittleEndian<quint16>(header + 20), 1);  // PCM
    EXPECT_EQ(qFromLittleEndian<quint16>(header + 22), 1);  // mono
    EXPECT_EQ(qFromLittleEndian<quint32>(header + 24), 44100u);
    EXPECT_EQ(qFromLittleEndian<quint16>(header + 34), 16);
    const quint32 dataBytes = qFromLittleEndian<quint32>(header + 40);
    const double seconds = dataBytes / (44100.0 * 2);
    EXPECT_GT(seconds, 0.2);
    EXPECT_LT(seconds, 1.0);
}

TEST(QtSoundPlayer, LoadsTheChimeAndRefusesAMissingSound) {
    QtSoundPlayer chime;
    EXPECT_TRUE(chime.load());
    // Qt 6.4's sample cache deadlocks at exit when its loader thread is still decoding: let the
    // decoding finish before the process ends.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!chime.isDecoding()) {
            loop.quit();
        }
    });
    poll.start(10);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_FALSE(chime.isDecoding());
    // Whether it is heard depends on the machine's audio output; it must not fail loudly either
    // way.
    chime.playFromStart();

    QtSoundPlayer missing(QUrl(QStringLiteral("qrc:/vembakrolt/sounds/none.wav")));
    EXPECT_FALSE(missing.load());
    EXPECT_FALSE(missing.playFromStart());
}

}  // namespace
}  // namespace vk::test
