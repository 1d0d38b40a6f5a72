#include "platform/media/PulseSoundPlayer.h"

#include "common/TestCeiling.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <chrono>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace vk::test {
namespace {

// The chime is compiled in: a 16-bit mono PCM WAV at 44.1 kHz, a fraction of a second long.
TEST(PulseSoundPlayer, TheBundledChimeIsAShortPcmWave) {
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

// A sound server address where nothing listens.
QByteArray nowhere(const QTemporaryDir& dir) {
    return "unix:" + QFile::encodeName(dir.filePath(QStringLiteral("no-server")));
}

TEST(PulseSoundPlayer, DecodesTheChimeOnceAndRefusesWhatIsNoSound) {
    QTemporaryDir dir;
    PulseSoundPlayer chime(PulseSoundPlayer::moneySoundUrl(), nowhere(dir));
    EXPECT_TRUE(chime.load());
    ASSERT_TRUE(chime.sound().has_value());
    EXPECT_EQ(chime.sound()->rate, 44100);
    EXPECT_EQ(chime.sound()->channels, 1);
    EXPECT_EQ(chime.sound()->sample, PcmWave::Sample::int16);
    EXPECT_GT(chime.duration(), std::chrono::milliseconds(200));
    EXPECT_LT(chime.duration(), std::chrono::milliseconds(1000));
    EXPECT_TRUE(chime.load());

    PulseSoundPlayer missing(QUrl(QStringLiteral("qrc:/vembakrolt/sounds/none.wav")));
    EXPECT_FALSE(missing.load());
    EXPECT_FALSE(missing.playFromStart());

    // A file that is no PCM wave: text, a wave cut short in its data, a compressed wave, a wave
    // of more channels than any server mixes.
    QFile source(QStringLiteral(":/vembakrolt/sounds/moneySFX1.wav"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray wave = source.readAll();
    QByteArray compressed = wave;
    qToLittleEndian<quint16>(2, compressed.data() + 20);  // ADPCM
    QByteArray crowded = wave;
    qToLittleEndian<quint16>(200, crowded.data() + 22);
    for (const QByteArray& content :
         {QByteArray("not a sound"), wave.left(wave.size() - 1000), compressed, crowded}) {
        const QString path = dir.filePath(QStringLiteral("sound.wav"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        PulseSoundPlayer broken(QUrl::fromLocalFile(path), nowhere(dir));
        EXPECT_FALSE(broken.load());
        EXPECT_FALSE(broken.playFromStart());
    }
}

bool waitUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(waitCeiling());
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// A sound server of the test's own (PulseAudio with one null sink), on a socket that stays where
// it is when the server is stopped and started again.
class SoundServer {
public:
    explicit SoundServer(const QTemporaryDir& dir)
        : socket_(dir.filePath(QStringLiteral("pulse-socket"))),
          program_(QStandardPaths::findExecutable(QStringLiteral("pulseaudio"))) {}
    ~SoundServer() { stop(); }

    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    bool available() const { return !program_.isEmpty(); }
    QByteArray address() const { return "unix:" + QFile::encodeName(socket_); }

    bool start() {
        // The socket file of a server before, gone now (it is listening once it is back).
        QFile::remove(socket_);
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_->setStandardOutputFile(QProcess::nullDevice());
        process_->start(program_,
                        {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                         QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disallow-exit"),
                         QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-level=0"),
                         QStringLiteral("--load=module-null-sink sink_name=vk_test"),
                         QStringLiteral("--load=module-native-protocol-unix socket=") + socket_ +
                             QStringLiteral(" auth-anonymous=1")});
        return process_->waitForStarted() && waitUntil([this] {
                   return QFileInfo::exists(socket_) || process_->state() == QProcess::NotRunning;
               }) &&
               process_->state() == QProcess::Running;
    }

    void stop() {
        if (!process_) {
            return;
        }
        process_->terminate();
        if (!process_->waitForFinished()) {
            process_->kill();
            process_->waitForFinished();
        }
        process_.reset();
    }

private:
    QString socket_;
    QString program_;
    std::unique_ptr<QProcess> process_;
};

// What a player said of its plays: a refused start or a later failure counts once each.
struct Outcomes {
    int refused = 0;
    int failed = 0;
};

bool play(PulseSoundPlayer& player, Outcomes& outcomes) {
    const bool started = player.playFromStart();
    if (!started) {
        ++outcomes.refused;
    }
    return started;
}

class PulseSoundPlayerWithServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server.available()) {
            GTEST_SKIP() << "no PulseAudio server program on this machine";
        }
        player.setPlaybackFailureHandler([this] { ++outcomes.failed; });
    }

    // Waits until every play is over and the outcomes have arrived.
    bool settled() {
        return waitUntil([this] {
            return player.playsUnderWay() == 0 &&
                   player.playsFinished() + outcomes.failed + outcomes.refused >= asked;
        });
    }

    void playOnce() {
        ++asked;
        play(player, outcomes);
    }

    QTemporaryDir dir;
    SoundServer server{dir};
    PulseSoundPlayer player{PulseSoundPlayer::moneySoundUrl(), server.address()};
    Outcomes outcomes;
    int asked = 0;
};

// Chimes asked for one right after another each play to their end, on streams of their own.
TEST_F(PulseSoundPlayerWithServer, PlaysEveryChimeToItsEndBesideTheOthers) {
    ASSERT_TRUE(server.start());
    for (int i = 0; i < 3; ++i) {
        playOnce();
    }
    ASSERT_TRUE(settled());
    EXPECT_EQ(player.playsFinished(), 3);
    EXPECT_EQ(outcomes.failed + outcomes.refused, 0);
}

// A chime that finds no server fails once, and the next chime after the server has come (back)
// plays: before the server first starts, and after it was stopped and started again on the same
// socket while the player lived.
TEST_F(PulseSoundPlayerWithServer, PlaysAgainOnceTheServerIsBack) {
    playOnce();
    ASSERT_TRUE(settled());
    EXPECT_EQ(outcomes.failed + outcomes.refused, 1);
    EXPECT_EQ(player.playsFinished(), 0);

    ASSERT_TRUE(server.start());
    playOnce();
    ASSERT_TRUE(settled());
    EXPECT_EQ(player.playsFinished(), 1);

    server.stop();
    playOnce();
    ASSERT_TRUE(settled());
    EXPECT_EQ(outcomes.failed + outcomes.refused, 2);

    ASSERT_TRUE(server.start());
    playOnce();
    playOnce();
    ASSERT_TRUE(settled());
    EXPECT_EQ(player.playsFinished(), 3);
    EXPECT_EQ(outcomes.failed + outcomes.refused, 2);
}

// A server that goes away in the middle of chimes fails each of them once.
TEST_F(PulseSoundPlayerWithServer, AServerThatGoesMidChimeFailsEachChimeOnce) {
    ASSERT_TRUE(server.start());
    playOnce();
    playOnce();
    server.stop();
    ASSERT_TRUE(settled());
    EXPECT_EQ(player.playsFinished() + outcomes.failed + outcomes.refused, 2);
}

// The player going while its chimes sound closes their streams and the connection first: no
// outcome reaches anyone afterwards, and nothing it held is read once it is gone (the sanitizer
// build and valgrind check that).
TEST(PulseSoundPlayer, GoingWhileChimesSoundClosesEverythingFirst) {
    QTemporaryDir dir;
    SoundServer server(dir);
    if (!server.available()) {
        GTEST_SKIP() << "no PulseAudio server program on this machine";
    }
    ASSERT_TRUE(server.start());
    auto calls = std::make_shared<int>(0);
    for (const int wait : {0, 50, 200}) {
        auto player =
            std::make_unique<PulseSoundPlayer>(PulseSoundPlayer::moneySoundUrl(), server.address());
        player->setPlaybackFailureHandler([calls] { ++*calls; });
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(player->playFromStart());
        }
        QThread::msleep(wait);
        QCoreApplication::processEvents();
        EXPECT_GT(player->playsUnderWay(), 0) << wait;
        player.reset();
        QCoreApplication::processEvents();
    }
    QThread::msleep(100);
    QCoreApplication::processEvents();
    EXPECT_EQ(*calls, 0);
}

}  // namespace
}  // namespace vk::test
