#include "platform/media/QtSoundPlayer.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <chrono>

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

TEST(QtSoundPlayer, DecodesTheChimeOnceAndRefusesWhatIsNoSound) {
    QtSoundPlayer chime;
    EXPECT_TRUE(chime.load());
    EXPECT_EQ(chime.format().sampleRate(), 44100);
    EXPECT_EQ(chime.format().channelCount(), 1);
    EXPECT_EQ(chime.format().sampleFormat(), QAudioFormat::Int16);
    EXPECT_GT(chime.duration(), std::chrono::milliseconds(200));
    EXPECT_LT(chime.duration(), std::chrono::milliseconds(1000));
    EXPECT_TRUE(chime.load());
    // Whether it is heard depends on the machine's audio output; it must not fail loudly either
    // way, and a play that cannot start leaves nothing behind.
    if (!chime.playFromStart()) {
        EXPECT_EQ(chime.playsUnderWay(), 0);
    }

    QtSoundPlayer missing(QUrl(QStringLiteral("qrc:/vembakrolt/sounds/none.wav")));
    EXPECT_FALSE(missing.load());
    EXPECT_FALSE(missing.playFromStart());

    // A file that is no PCM wave: text, a wave cut short in its data, a compressed wave.
    QFile source(QStringLiteral(":/vembakrolt/sounds/moneySFX1.wav"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray wave = source.readAll();
    QByteArray compressed = wave;
    qToLittleEndian<quint16>(2, compressed.data() + 20);  // ADPCM
    QTemporaryDir dir;
    for (const QByteArray& content :
         {QByteArray("not a sound"), wave.left(wave.size() - 1000), compressed}) {
        const QString path = dir.filePath(QStringLiteral("sound.wav"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        QtSoundPlayer broken(QUrl::fromLocalFile(path));
        EXPECT_FALSE(broken.load());
        EXPECT_FALSE(broken.playFromStart());
    }
}

}  // namespace
}  // namespace vk::test
