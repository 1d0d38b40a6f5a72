#include "platform/media/ProcessSoundPlayer.h"

#include "common/ReadOnlyFolder.h"
#include "common/TestCeiling.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vk::test {
namespace {

using namespace std::chrono_literals;

const QString chimeProgram = QStringLiteral(VK_CHIME_PROGRAM);

// The chime is compiled in: a 16-bit mono PCM WAV at 44.1 kHz, a fraction of a second long.
TEST(ProcessSoundPlayer, TheBundledChimeIsAShortPcmWave) {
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

ProcessSoundPlayer::Options optionsFor(std::optional<QByteArray> server,
                                       std::chrono::milliseconds allowance = 4000ms) {
    ProcessSoundPlayer::Options options;
    options.program = chimeProgram;
    options.server = std::move(server);
    options.startAllowance = allowance;
    return options;
}

TEST(ProcessSoundPlayer, DecodesTheChimeOnceAndRefusesWhatIsNoSound) {
    QTemporaryDir dir;
    ProcessSoundPlayer chime(ProcessSoundPlayer::moneySoundUrl(), optionsFor(nowhere(dir)));
    EXPECT_TRUE(chime.load());
    ASSERT_TRUE(chime.sound().has_value());
    EXPECT_EQ(chime.sound()->rate, 44100);
    EXPECT_EQ(chime.sound()->channels, 1);
    EXPECT_EQ(chime.sound()->sample, PcmWave::Sample::int16);
    EXPECT_GT(chime.duration(), 200ms);
    EXPECT_LT(chime.duration(), 1000ms);
    EXPECT_TRUE(chime.load());

    ProcessSoundPlayer missing(QUrl(QStringLiteral("qrc:/vembakrolt/sounds/none.wav")));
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
        ProcessSoundPlayer broken(QUrl::fromLocalFile(path), optionsFor(nowhere(dir)));
        EXPECT_FALSE(broken.load());
        EXPECT_FALSE(broken.playFromStart());
    }
}

// The chime program refuses arguments and frames that are no sound, and says so by its status.
TEST(ProcessSoundPlayer, TheChimeProgramRefusesWhatIsNoSound) {
    struct Case {
        QStringList arguments;
        QByteArray frames;
    };
    const QStringList mono16{QStringLiteral("--format"),   QStringLiteral("s16le"),
                             QStringLiteral("--rate"),     QStringLiteral("44100"),
                             QStringLiteral("--channels"), QStringLiteral("1")};
    const std::vector<Case> cases{
        {{}, QByteArray(100, '\0')},
        {mono16, QByteArray()},           // no frames
        {mono16, QByteArray(101, '\0')},  // half a frame at the end
        {{QStringLiteral("--format"), QStringLiteral("mp3"), QStringLiteral("--rate"),
          QStringLiteral("44100"), QStringLiteral("--channels"), QStringLiteral("1")},
         QByteArray(100, '\0')},
        {mono16 + QStringList{QStringLiteral("--volume")}, QByteArray(100, '\0')},
        {{QStringLiteral("--format"), QStringLiteral("s16le"), QStringLiteral("--rate"),
          QStringLiteral("-5"), QStringLiteral("--channels"), QStringLiteral("1")},
         QByteArray(100, '\0')},
    };
    for (const Case& c : cases) {
        QProcess program;
        program.setStandardErrorFile(QProcess::nullDevice());
        program.start(chimeProgram, c.arguments);
        program.write(c.frames);
        program.closeWriteChannel();
        ASSERT_TRUE(program.waitForFinished(waitCeiling())) << qPrintable(c.arguments.join(' '));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 2) << qPrintable(c.arguments.join(' '));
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

// Whether a call came back within a bound that only a call waiting on something would miss.
template <typename Call>
bool returnsPromptly(Call call) {
    QElapsedTimer elapsed;
    elapsed.start();
    call();
    return elapsed.elapsed() < ceiling(1000ms).count();
}

// A sound server of the test's own (PulseAudio with one null sink), on a socket that stays where
// it is when the server is stopped and started again.
class SoundServer {
public:
    // With a log, the server writes its debug lines there (each client's shared memory among
    // them).
    explicit SoundServer(const QTemporaryDir& dir, QString log = {})
        : socket_(dir.filePath(QStringLiteral("pulse-socket"))),
          program_(QStandardPaths::findExecutable(QStringLiteral("pulseaudio"))),
          log_(std::move(log)) {}
    ~SoundServer() { stop(); }

    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    bool available() const { return !program_.isEmpty(); }
    QByteArray address() const { return "unix:" + QFile::encodeName(socket_); }
    QString socket() const { return socket_; }

    bool start() {
        // The socket file of a server before, gone now.
        QFile::remove(socket_);
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_->setStandardOutputFile(QProcess::nullDevice());
        QStringList arguments{QStringLiteral("-n"),
                              QStringLiteral("--daemonize=no"),
                              QStringLiteral("--exit-idle-time=-1"),
                              QStringLiteral("--disallow-exit"),
                              QStringLiteral("--use-pid-file=no"),
                              QStringLiteral("--log-level=0"),
                              QStringLiteral("--load=module-null-sink sink_name=vk_test"),
                              QStringLiteral("--load=module-native-protocol-unix socket=") +
                                  socket_ + QStringLiteral(" auth-anonymous=1")};
        if (!log_.isEmpty()) {
            arguments << QStringLiteral("--log-level=4")
                      << QStringLiteral("--log-target=file:") + log_;
        }
        process_->start(program_, arguments);
        // Up once a connection succeeds: the server makes its socket file a moment before it
        // listens on it.
        return process_->waitForStarted() && waitUntil([this] {
                   return accepts() || process_->state() == QProcess::NotRunning;
               }) &&
               process_->state() == QProcess::Running;
    }

    void signal(int number) {
        if (process_ && process_->processId() > 0) {
            ::kill(static_cast<pid_t>(process_->processId()), number);
        }
    }

    // Ends the server with `number` (SIGTERM: it closes its clients; SIGKILL: it is gone at once).
    void stop(int number = SIGTERM) {
        if (!process_) {
            return;
        }
        signal(SIGCONT);
        signal(number);
        if (!process_->waitForFinished()) {
            process_->kill();
            process_->waitForFinished();
        }
        process_.reset();
    }

    // The streams playing on the server, as its own command-line client lists them; none when
    // that client is not installed.
    std::optional<QByteArray> streams() const {
        const QString pactl = QStandardPaths::findExecutable(QStringLiteral("pactl"));
        if (pactl.isEmpty()) {
            return std::nullopt;
        }
        QProcess client;
        client.start(pactl,
                     {QStringLiteral("-s"), QString::fromUtf8(address()), QStringLiteral("list"),
                      QStringLiteral("short"), QStringLiteral("sink-inputs")});
        if (!client.waitForFinished(waitCeiling()) || client.exitCode() != 0) {
            return std::nullopt;
        }
        return client.readAllStandardOutput().trimmed();
    }

private:
    bool accepts() const {
        QLocalSocket probe;
        probe.connectToServer(socket_);
        return probe.waitForConnected(100);
    }

    QString socket_;
    QString program_;
    QString log_;
    std::unique_ptr<QProcess> process_;
};

class ProcessSoundPlayerWithServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server.available()) {
            GTEST_SKIP() << "no PulseAudio server program on this machine";
        }
        player.setPlaybackFailureHandler([this] { ++failed; });
    }

    // Waits until every play is over and its outcome has been told.
    bool settled() {
        return waitUntil([this] {
            return player.playsUnderWay() == 0 &&
                   player.playsFinished() + failed + refused >= asked;
        });
    }

    void playOnce() {
        ++asked;
        if (!player.playFromStart()) {
            ++refused;
        }
    }

    int notHeard() const { return failed + refused; }

    QTemporaryDir dir;
    SoundServer server{dir};
    ProcessSoundPlayer player{ProcessSoundPlayer::moneySoundUrl(), optionsFor(server.address())};
    int asked = 0;
    int failed = 0;
    int refused = 0;
};

// Chimes asked for one right after another each play to their end, on streams of their own.
TEST_F(ProcessSoundPlayerWithServer, PlaysEveryChimeToItsEndBesideTheOthers) {
    ASSERT_TRUE(server.start());
    for (int i = 0; i < 3; ++i) {
        playOnce();
    }
    ASSERT_TRUE(settled());
    EXPECT_EQ(player.playsFinished(), 3);
    EXPECT_EQ(notHeard(), 0);
}

// A chime that finds no server fails once, and the next chime after the server has come (back)
// plays: before the server first starts, and after it was stopped and started again on the same
// socket while the player lived.
TEST_F(ProcessSoundPlayerWithServer, PlaysAgainOnceTheServerIsBack) {
    playOnce();
    ASSERT_TRUE(settled());
    EXPECT_EQ(notHeard(), 1);
    EXPECT_EQ(player.playsFinished(), 0);

    ASSERT_TRUE(server.start());
    playOnce();
    ASSERT_TRUE(settled());
    EXPECT_EQ(player.playsFinished(), 1);

    server.stop();
    playOnce();
    ASSERT_TRUE(settled());
    EXPECT_EQ(notHeard(), 2);

    ASSERT_TRUE(server.start());
    playOnce();
    playOnce();
    ASSERT_TRUE(settled());
    EXPECT_EQ(player.playsFinished(), 3);
    EXPECT_EQ(notHeard(), 2);
}

// A server that goes while chimes connect, open their streams or play, ended politely or killed:
// round after round, each chime is told once (heard or failed), nothing of the player waits, and
// the next server is used.
class ServerGoingMidChime : public ProcessSoundPlayerWithServer,
                            public ::testing::WithParamInterface<int> {};

TEST_P(ServerGoingMidChime, FailsEachChimeOnceAndNeverHoldsThePlayer) {
    const int signal = GetParam();
    for (int round = 0; round < 12; ++round) {
        ASSERT_TRUE(server.start()) << round;
        EXPECT_TRUE(returnsPromptly([this] {
            playOnce();
            playOnce();
        }));
        // From at once to well into the chime: the connection, the stream, the playing.
        QThread::msleep(static_cast<unsigned long>((round % 6) * (round % 6) * 8));
        server.stop(signal);
        ASSERT_TRUE(settled()) << round;
        EXPECT_EQ(player.playsFinished() + notHeard(), asked) << round;
    }
    ASSERT_TRUE(server.start());
    const int heard = player.playsFinished();
    playOnce();
    ASSERT_TRUE(settled());
    EXPECT_EQ(player.playsFinished(), heard + 1);
}

INSTANTIATE_TEST_SUITE_P(ProcessSoundPlayerWithServer, ServerGoingMidChime,
                         ::testing::Values(SIGTERM, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& signal) {
                             return signal.param == SIGKILL ? std::string("Killed")
                                                            : std::string("Stopped");
                         });

// A server that has stopped answering (SIGSTOP): the chimes fail at their deadline, each once;
// asking, counting and the deadline never wait on it; once it runs again, none of the chimes'
// streams is left on it and the next chime plays.
TEST_F(ProcessSoundPlayerWithServer, AStalledServerCostsTheChimesAtTheirDeadlineAndKeepsNoStream) {
    ProcessSoundPlayer quick(ProcessSoundPlayer::moneySoundUrl(),
                             optionsFor(server.address(), 600ms));
    quick.setPlaybackFailureHandler([this] { ++failed; });
    ASSERT_TRUE(server.start());
    server.signal(SIGSTOP);
    EXPECT_TRUE(returnsPromptly([&quick] {
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(quick.playFromStart());
        }
        EXPECT_EQ(quick.playsUnderWay(), 3);
    }));
    ASSERT_TRUE(waitUntil([&] { return quick.playsUnderWay() == 0; }));
    EXPECT_EQ(failed, 3);
    EXPECT_EQ(quick.playsFinished(), 0);

    server.signal(SIGCONT);
    ASSERT_TRUE(waitUntil([&] {
        const auto streams = server.streams();
        return !streams || streams->isEmpty();
    }));
    playOnce();
    ASSERT_TRUE(settled());
    EXPECT_EQ(player.playsFinished(), 1);
    EXPECT_EQ(failed, 3);
}

// The chime program run as the player runs it, in a desktop of the test's own whose sound
// server is named only somewhere in the client configuration. The program must find its server
// exactly where the client library finds it (the library's own command-line client, in the same
// desktop, is the reference), and never use shared memory, whatever the files say.
class ChimeConfiguration : public ::testing::Test {
protected:
    struct Case {
        const char* name;
        // Files under the test's folder (@DIR@ and @SERVER@ are filled in), and the environment.
        std::vector<std::pair<QString, QByteArray>> files;
        std::vector<std::pair<const char*, QString>> environment;
        bool heard;
    };

    void SetUp() override {
        if (!server.available() ||
            QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty()) {
            GTEST_SKIP() << "no PulseAudio server or pactl on this machine";
        }
        ASSERT_TRUE(server.start());
        ProcessSoundPlayer player(ProcessSoundPlayer::moneySoundUrl(), optionsFor(std::nullopt));
        ASSERT_TRUE(player.load());
        frames = player.sound()->frames;
    }

    QString filled(QString text, const QString& folder) const {
        return text.replace(QStringLiteral("@DIR@"), folder)
            .replace(QStringLiteral("@SERVER@"), QString::fromUtf8(server.address()));
    }

    // Writes the case's files under `folder`, their placeholders filled in.
    void writeFiles(const Case& c, const QString& folder) const {
        for (const auto& [path, content] : c.files) {
            const QString file = folder + QLatin1Char('/') + path;
            ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(filled(QString::fromUtf8(content), folder).toUtf8());
        }
    }

    // A desktop of the case's own: its home, an empty runtime folder where no server listens, no
    // display, none of the library's variables but the case's.
    QProcessEnvironment desktop(const Case& c, const QString& folder) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"PULSE_SERVER", "PULSE_CLIENTCONFIG", "PULSE_CONFIG_PATH",
                                 "PULSE_COOKIE", "XDG_CONFIG_HOME", "DISPLAY", "TMPDIR"}) {
            environment.remove(QString::fromLatin1(name));
        }
        environment.insert(QStringLiteral("HOME"), folder + QStringLiteral("/home"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder + QStringLiteral("/runtime"));
        // The library's own client would start a server of its own where it finds none.
        environment.insert(QStringLiteral("PULSE_BINARY"), QStringLiteral("/bin/false"));
        for (const auto& [name, value] : c.environment) {
            environment.insert(QString::fromLatin1(name), filled(value, folder));
        }
        return environment;
    }

    // Starts the chime program as the player does and hands it the whole chime.
    void playInto(QProcess& program) const {
        program.start(
            chimeProgram,
            {QStringLiteral("--format"), QStringLiteral("s16le"), QStringLiteral("--rate"),
             QStringLiteral("44100"), QStringLiteral("--channels"), QStringLiteral("1"),
             QStringLiteral("--application"), QString::number(QCoreApplication::applicationPid())});
        program.write(frames);
        program.closeWriteChannel();
    }

    int chime(const QProcessEnvironment& environment) const {
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setStandardErrorFile(QProcess::nullDevice());
        playInto(program);
        if (!program.waitForFinished(waitCeiling()) ||
            program.exitStatus() != QProcess::NormalExit) {
            return -1;
        }
        return program.exitCode();
    }

    static bool libraryConnects(const QProcessEnvironment& environment) {
        QProcess client;
        client.setProcessEnvironment(environment);
        client.setStandardOutputFile(QProcess::nullDevice());
        client.setStandardErrorFile(QProcess::nullDevice());
        client.start(QStandardPaths::findExecutable(QStringLiteral("pactl")),
                     {QStringLiteral("info")});
        return client.waitForFinished(waitCeiling()) && client.exitCode() == 0;
    }

    // What the server logged since `from` about its clients' shared memory.
    QByteArray logSince(qint64 from) const {
        QFile file(log);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(from)) {
            return {};
        }
        return file.readAll();
    }

    QTemporaryDir dir;
    QString log = dir.filePath(QStringLiteral("server.log"));
    SoundServer server{dir, log};
    QByteArray frames;
};

TEST_F(ChimeConfiguration, FindsTheServerWhereTheLibraryDoesAndNeverUsesSharedMemory) {
    const QByteArray named = "default-server = @SERVER@\n";
    const QByteArray nowhere = "default-server = unix:@DIR@/nowhere\n";
    // Everything a desktop's file could say against the chime's own switches, then a line the
    // library rejects.
    const QByteArray againstAndRejected =
        "autospawn = yes\nenable-shm = yes\nenable-memfd = yes\nshm-size-bytes = 65536\n"
        "this line is no setting\n";
    const QString user = QStringLiteral("home/.config/pulse/client.conf");
    const std::vector<Case> cases{
        {"a drop-in of the user's file",
         {{user, "# nothing\n"}, {user + ".d/50-desktop.conf", named}},
         {},
         true},
        {"PULSE_CONFIG_PATH's file, before the user's",
         {{QStringLiteral("config/client.conf"), named}, {user, nowhere}},
         {{"PULSE_CONFIG_PATH", QStringLiteral("@DIR@/config")}},
         true},
        {"a drop-in of PULSE_CONFIG_PATH's file",
         {{QStringLiteral("config/client.conf"), ""},
          {QStringLiteral("config/client.conf.d/50-desktop.conf"), named}},
         {{"PULSE_CONFIG_PATH", QStringLiteral("@DIR@/config")}},
         true},
        {"the user's file, where $XDG_CONFIG_HOME names none",
         {{user, named}, {QStringLiteral("xdg/pulse/client.conf"), nowhere}},
         {{"XDG_CONFIG_HOME", QStringLiteral("@DIR@/xdg")}},
         true},
        {"~/.pulse before ~/.config/pulse",
         {{QStringLiteral("home/.pulse/client.conf"), named}, {user, nowhere}},
         {},
         true},
        {"a relative include of the user's file",
         {{user, ".include desktop.conf\n"},
          {QStringLiteral("home/.config/pulse/desktop.conf"), named}},
         {},
         true},
        {"a home whose path the parser would cut",
         {{QStringLiteral("ho#me;/.config/pulse/client.conf"), ".include desktop.conf\n"},
          {QStringLiteral("ho#me;/.config/pulse/desktop.conf"), named}},
         {{"HOME", QStringLiteral("@DIR@/ho#me;")}},
         true},
        {"a rejected line in the user's file, and in a drop-in, before the next drop-in",
         {{user, againstAndRejected + nowhere},
          {user + ".d/40-broken.conf", againstAndRejected},
          {user + ".d/50-desktop.conf", "enable-shm = yes\n" + named + "enable-memfd = yes\n"}},
         {},
         true},
        {"an unreadable PULSE_CLIENTCONFIG, and its drop-ins",
         {{QStringLiteral("named/.keep"), ""},
          {QStringLiteral("named.d/50-desktop.conf"), "enable-shm = yes\n" + named}},
         {{"PULSE_CLIENTCONFIG", QStringLiteral("@DIR@/named")}},
         true},
        // Where the library does not look, the chime does not either.
        {"$XDG_CONFIG_HOME alone",
         {{QStringLiteral("xdg/pulse/client.conf"), named}},
         {{"XDG_CONFIG_HOME", QStringLiteral("@DIR@/xdg")}},
         false},
        {"a drop-in without the user's file", {{user + ".d/50-desktop.conf", named}}, {}, false},
        {"the user's file beside a PULSE_CLIENTCONFIG that does not open",
         {{user, named}},
         {{"PULSE_CLIENTCONFIG", QStringLiteral("@DIR@/missing.conf")}},
         false},
        {"a server named after a rejected line", {{user, againstAndRejected + named}}, {}, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.filePath(QStringLiteral("case") + QString::number(index++));
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/runtime")));
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/home")));
        // A folder left by a chime killed long ago, which the next chime clears away.
        const QString abandoned = folder + QStringLiteral("/runtime/vembakrolt-chime-abandoned");
        ASSERT_TRUE(QDir().mkpath(abandoned + QStringLiteral("/client.conf.d")));
        const timespec old[2]{{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(abandoned).constData(), old, 0), 0);
        writeFiles(c, folder);
        if (HasFatalFailure()) {
            return;
        }
        const QProcessEnvironment environment = desktop(c, folder);
        const qint64 logged = QFileInfo(log).size();
        EXPECT_EQ(chime(environment), c.heard ? 0 : 1);
        const QByteArray negotiated = logSince(logged);
        EXPECT_EQ(libraryConnects(environment), c.heard);
        if (c.heard) {
            EXPECT_TRUE(negotiated.contains("Negotiated SHM: no")) << negotiated.constData();
        }
        EXPECT_FALSE(negotiated.contains("Negotiated SHM: yes"));
        // Nothing of the chime's own configuration is left behind.
        EXPECT_EQ(QDir(folder + QStringLiteral("/runtime"))
                      .entryList({QStringLiteral("vembakrolt-chime-*")},
                                 QDir::AllEntries | QDir::Hidden | QDir::System),
                  QStringList());
    }
}

// The application's own player, on the desktop's server (no address of its own), where the
// desktop names that server only in a drop-in of the user's file, or only in PULSE_CONFIG_PATH.
TEST_F(ChimeConfiguration, ThePlayerIsHeardWhereTheServerIsNamedOnlyInADropInOrInPulseConfigPath) {
    const QByteArray named = "default-server = @SERVER@\n";
    const QString user = QStringLiteral("home/.config/pulse/client.conf");
    const std::vector<Case> cases{
        {"a drop-in", {{user, ""}, {user + ".d/50-desktop.conf", named}}, {}, true},
        {"PULSE_CONFIG_PATH",
         {{QStringLiteral("config/client.conf"), named}},
         {{"PULSE_CONFIG_PATH", QStringLiteral("@DIR@/config")}},
         true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.filePath(QStringLiteral("player") + QString::number(index++));
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/runtime")));
        writeFiles(c, folder);
        if (HasFatalFailure()) {
            return;
        }
        // The player's programs take the application's environment: this process's, for the play.
        const QProcessEnvironment environment = desktop(c, folder);
        const QProcessEnvironment before = QProcessEnvironment::systemEnvironment();
        const auto setAll = [](const QProcessEnvironment& from, const QProcessEnvironment& to) {
            for (const QString& name : from.keys()) {
                if (!to.contains(name)) {
                    qunsetenv(name.toLocal8Bit().constData());
                }
            }
            for (const QString& name : to.keys()) {
                qputenv(name.toLocal8Bit().constData(), to.value(name).toLocal8Bit());
            }
        };
        setAll(before, environment);
        ProcessSoundPlayer player(ProcessSoundPlayer::moneySoundUrl(), optionsFor(std::nullopt));
        int failed = 0;
        player.setPlaybackFailureHandler([&failed] { ++failed; });
        const qint64 logged = QFileInfo(log).size();
        EXPECT_TRUE(player.playFromStart());
        const bool settled = waitUntil(
            [&] { return player.playsUnderWay() == 0 && player.playsFinished() + failed == 1; });
        setAll(environment, before);
        ASSERT_TRUE(settled);
        EXPECT_EQ(player.playsFinished(), 1);
        EXPECT_EQ(failed, 0);
        const QByteArray negotiated = logSince(logged);
        EXPECT_TRUE(negotiated.contains("Negotiated SHM: no")) << negotiated.constData();
        EXPECT_FALSE(negotiated.contains("Negotiated SHM: yes"));
    }
}

// A runtime folder that is missing or takes no folder of the chime's: the private configuration
// goes where temporary files go (TMPDIR, then the system's), so the user's configuration is read
// as the library reads it, and the chime is heard where the library's own client connects. A
// client file that is no regular file is skipped with its reason, never waited on.
TEST_F(ChimeConfiguration, FallsBackFromAnUnusableRuntimeFolderAndReadsOnlyRegularFiles) {
    const QByteArray named = "default-server = @SERVER@\n";
    const QString user = QStringLiteral("home/.config/pulse/client.conf");
    enum class Runtime { missing, readOnly, fine };
    enum class Odd { none, fifoNamed, fifoDropIn, folderDropIn, deviceNamed };
    struct RuntimeCase {
        const char* name;
        Runtime runtime;
        bool withTemporary;
        Odd odd;
        bool heard;
        const char* line;
    };
    const std::vector<RuntimeCase> cases{
        {"runtime folder missing, TMPDIR", Runtime::missing, true, Odd::none, true, nullptr},
        {"runtime folder missing, no TMPDIR", Runtime::missing, false, Odd::none, true, nullptr},
        {"runtime folder read-only, TMPDIR", Runtime::readOnly, true, Odd::none, true, nullptr},
        {"a FIFO named by PULSE_CLIENTCONFIG", Runtime::fine, false, Odd::fifoNamed, false,
         "client configuration fifo/client.conf skipped: a FIFO"},
        {"a FIFO among the drop-ins", Runtime::fine, false, Odd::fifoDropIn, true,
         "client configuration client.conf.d/40-fifo.conf skipped: a FIFO"},
        {"a folder among the drop-ins", Runtime::fine, false, Odd::folderDropIn, true,
         "client configuration client.conf.d/40-folder.conf skipped: a folder"},
        {"a device named by PULSE_CLIENTCONFIG", Runtime::fine, false, Odd::deviceNamed, false,
         "client configuration dev/zero skipped: a character device"},
    };
    int index = 0;
    for (const RuntimeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.filePath(QStringLiteral("runtime") + QString::number(index++));
        const QString runtime = folder + QStringLiteral("/runtime");
        const QString temporary = folder + QStringLiteral("/tmp");
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/home")));
        ASSERT_TRUE(QDir().mkpath(temporary));
        if (c.runtime != Runtime::missing) {
            ASSERT_TRUE(QDir().mkpath(runtime));
        }
        Case files{c.name, {{user, named}}, {}, c.heard};
        writeFiles(files, folder);
        if (HasFatalFailure()) {
            return;
        }
        QProcessEnvironment environment = desktop(files, folder);
        if (c.withTemporary) {
            environment.insert(QStringLiteral("TMPDIR"), temporary);
        }
        const QByteArray fifo = QFile::encodeName(folder + QStringLiteral("/fifo/client.conf"));
        switch (c.odd) {
            case Odd::none:
                break;
            case Odd::fifoNamed:
                ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/fifo")));
                ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
                environment.insert(QStringLiteral("PULSE_CLIENTCONFIG"), QFile::decodeName(fifo));
                break;
            case Odd::fifoDropIn: {
                const QString dropIns = folder + QLatin1Char('/') + user + QStringLiteral(".d");
                ASSERT_TRUE(QDir().mkpath(dropIns));
                ASSERT_EQ(
                    ::mkfifo(QFile::encodeName(dropIns + QStringLiteral("/40-fifo.conf")), 0600),
                    0);
                break;
            }
            case Odd::folderDropIn:
                ASSERT_TRUE(QDir().mkpath(folder + QLatin1Char('/') + user +
                                          QStringLiteral(".d/40-folder.conf")));
                break;
            case Odd::deviceNamed:
                environment.insert(QStringLiteral("PULSE_CLIENTCONFIG"),
                                   QStringLiteral("/dev/zero"));
                break;
        }
        std::optional<ReadOnlyFolder> readOnly;
        if (c.runtime == Runtime::readOnly) {
            readOnly.emplace(runtime);
            if (!readOnly->refuses()) {
                GTEST_SKIP() << "no read-only folder on this machine";
            }
        }
        QProcess program;
        program.setProcessEnvironment(environment);
        playInto(program);
        QElapsedTimer took;
        took.start();
        // Far below the program's own alarm (ten seconds past the chime), which a FIFO waited
        // on would take.
        ASSERT_TRUE(program.waitForFinished(static_cast<int>(ceiling(5s).count())));
        const qint64 tookMs = took.elapsed();
        const QByteArray said = program.readAllStandardError();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), c.heard ? 0 : 1) << said.constData();
        // The library's own client is the reference, except where it would wait on the FIFO or
        // read the device for ever.
        if (c.odd == Odd::none || c.odd == Odd::folderDropIn) {
            EXPECT_EQ(libraryConnects(environment), c.heard);
        }
        if (c.line != nullptr) {
            EXPECT_EQ(said.count(c.line), 1) << said.constData();
        } else {
            EXPECT_FALSE(said.contains("skipped")) << said.constData();
        }
        std::printf("[ measured ] %s: the chime ended after %lld ms\n", c.name,
                    static_cast<long long>(tookMs));
        // The private folder went where it could, and went again.
        for (const QString& place : {runtime, temporary}) {
            EXPECT_EQ(QDir(place).entryList({QStringLiteral("vembakrolt-chime-*")},
                                            QDir::AllEntries | QDir::Hidden | QDir::System),
                      QStringList());
        }
    }
}

// A chime whose application is already gone ends at once, without waiting for its frames.
TEST(ProcessSoundPlayer, TheChimeProgramEndsAtOnceWhenItsApplicationIsGone) {
    QProcess gone;
    gone.start(QStringLiteral("/bin/true"));
    ASSERT_TRUE(gone.waitForFinished(waitCeiling()));
    const qint64 goneId = gone.processId() > 0 ? gone.processId() : 999999;
    QProcess program;
    program.setStandardErrorFile(QProcess::nullDevice());
    program.start(chimeProgram,
                  {QStringLiteral("--format"), QStringLiteral("s16le"), QStringLiteral("--rate"),
                   QStringLiteral("44100"), QStringLiteral("--channels"), QStringLiteral("1"),
                   QStringLiteral("--application"), QString::number(goneId)});
    // The frames never come and the input stays open.
    ASSERT_TRUE(program.waitForFinished(waitCeiling()));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
}

// A program that never ends, standing in for a client library stuck for good; its pid is written
// where the test can find it.
class StuckChime : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        script = dir.filePath(QStringLiteral("stuck-chime"));
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\necho $$ >>\"$0.pids\"\nexec sleep 600\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    ProcessSoundPlayer::Options options(std::chrono::milliseconds allowance) const {
        ProcessSoundPlayer::Options stuck;
        stuck.program = script;
        stuck.startAllowance = allowance;
        return stuck;
    }

    std::vector<pid_t> pids() const {
        QFile file(script + QStringLiteral(".pids"));
        std::vector<pid_t> found;
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (!line.isEmpty()) {
                    found.push_back(static_cast<pid_t>(line.toInt()));
                }
            }
        }
        return found;
    }

    // Gone and reaped: not even a zombie is left.
    static bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

    QTemporaryDir dir;
    QString script;
};

// At most four chimes sound at once; a fifth is refused at once. Each stuck chime fails once at
// its deadline, its program is ended, and a chime can be asked for again.
TEST_F(StuckChime, IsEndedAtItsDeadlineAndAtMostFourSoundAtOnce) {
    ProcessSoundPlayer player(ProcessSoundPlayer::moneySoundUrl(), options(300ms));
    int failed = 0;
    player.setPlaybackFailureHandler([&failed] { ++failed; });
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(player.playFromStart()) << i;
    }
    EXPECT_FALSE(player.playFromStart());
    EXPECT_EQ(player.playsUnderWay(), 4);
    ASSERT_TRUE(waitUntil([&] { return pids().size() == 4; }));
    ASSERT_TRUE(waitUntil([&] { return player.playsUnderWay() == 0; }));
    EXPECT_EQ(failed, 4);
    for (const pid_t pid : pids()) {
        EXPECT_TRUE(waitUntil([pid] { return gone(pid); })) << pid;
    }
    EXPECT_TRUE(player.playFromStart());
}

// The player going while its chimes are stuck returns at once and leaves none of their programs
// running; no outcome is told afterwards.
TEST_F(StuckChime, ThePlayerGoingEndsEveryChimeWithoutWaiting) {
    int failed = 0;
    auto player =
        std::make_unique<ProcessSoundPlayer>(ProcessSoundPlayer::moneySoundUrl(), options(60s));
    player->setPlaybackFailureHandler([&failed] { ++failed; });
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(player->playFromStart());
    }
    ASSERT_TRUE(waitUntil([&] { return pids().size() == 3; }));
    // No QProcess is destroyed while its program runs: its destructor would wait for it.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { warnings << message; });
    EXPECT_TRUE(returnsPromptly([&player] { player.reset(); }));
    QCoreApplication::processEvents();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.filter(QStringLiteral("Destroyed while process")).isEmpty())
        << qPrintable(warnings.join(QLatin1Char('\n')));
    for (const pid_t pid : pids()) {
        EXPECT_TRUE(gone(pid)) << pid;
    }
    EXPECT_EQ(failed, 0);
}

// A file system whose every request, once read, is never answered: a process that touches it
// waits in the kernel, where not even SIGKILL ends it, until the file system goes. Mounting it
// takes the right to mount (root, as in the test containers); without it the test is skipped.
class UnansweringFileSystem {
public:
    explicit UnansweringFileSystem(const QString& mountPoint) : mountPoint_(mountPoint) {
        device_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (device_ < 0 || !QDir().mkpath(mountPoint)) {
            return;
        }
        const QByteArray options = "fd=" + QByteArray::number(device_) +
                                   ",rootmode=40000,user_id=" + QByteArray::number(::getuid()) +
                                   ",group_id=" + QByteArray::number(::getgid());
        mounted_ = ::mount("vk-unanswering", QFile::encodeName(mountPoint).constData(), "fuse", 0,
                           options.constData()) == 0;
        if (mounted_) {
            reader_ = std::thread([this] { read(); });
        }
    }
    ~UnansweringFileSystem() { release(); }

    UnansweringFileSystem(const UnansweringFileSystem&) = delete;
    UnansweringFileSystem& operator=(const UnansweringFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    // Requests read and left unanswered.
    int held() const { return held_; }

    // The file system goes: every request still unanswered fails, and whoever waited goes on.
    void release() {
        stop_ = true;
        if (reader_.joinable()) {
            reader_.join();
        }
        if (device_ >= 0) {
            ::close(device_);
            device_ = -1;
        }
        if (mounted_) {
            ::umount2(QFile::encodeName(mountPoint_).constData(), MNT_DETACH);
            mounted_ = false;
        }
    }

private:
    // Answers the kernel's greeting, and nothing after it.
    void read() {
        std::vector<char> buffer(1 << 20);
        while (!stop_) {
            pollfd ready{device_, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0) {
                continue;
            }
            const ssize_t got = ::read(device_, buffer.data(), buffer.size());
            if (got < static_cast<ssize_t>(sizeof(fuse_in_header))) {
                continue;
            }
            fuse_in_header request{};
            std::memcpy(&request, buffer.data(), sizeof request);
            if (request.opcode != FUSE_INIT) {
                ++held_;
                continue;
            }
            struct {
                fuse_out_header header;
                fuse_init_out init;
            } answer{};
            answer.header = {sizeof answer, 0, request.unique};
            answer.init.major = FUSE_KERNEL_VERSION;
            answer.init.minor = FUSE_KERNEL_MINOR_VERSION;
            answer.init.max_write = 4096;
            answer.init.max_readahead = 4096;
            if (::write(device_, &answer, sizeof answer) != static_cast<ssize_t>(sizeof answer)) {
                return;
            }
        }
    }

    QString mountPoint_;
    int device_ = -1;
    bool mounted_ = false;
    std::atomic<bool> stop_ = false;
    std::atomic<int> held_ = 0;
    std::thread reader_;
};

// A chime program that SIGKILL cannot end at once (stuck in the kernel on a file system that
// does not answer): the player's going still returns within its bound, no QProcess is destroyed
// while its program runs (its destructor would wait up to 30 s), and once the program can end it
// is reaped while the event loop runs, with no zombie left.
TEST_F(StuckChime, ThePlayerGoingNeverWaitsForAProgramTheKillCannotEnd) {
    UnansweringFileSystem files(dir.filePath(QStringLiteral("unanswering")));
    if (!files.mounted()) {
        GTEST_SKIP() << "no right to mount a FUSE file system here";
    }
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("#!/bin/sh\necho $$ >>\"$0.pids\"\nexec cat '" +
               QFile::encodeName(dir.filePath(QStringLiteral("unanswering/chime"))) + "'\n");
    file.close();
    const auto stuckInTheKernel = [](pid_t pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) {
            return false;
        }
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        return close > 0 && line.mid(close + 2, 1) == "D";
    };
    auto player =
        std::make_unique<ProcessSoundPlayer>(ProcessSoundPlayer::moneySoundUrl(), options(60s));
    EXPECT_TRUE(player->playFromStart());
    // The program's request is with the file system, which will not answer it.
    ASSERT_TRUE(waitUntil([&] { return pids().size() == 1 && files.held() > 0; }));
    const pid_t pid = pids().front();

    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { warnings << message; });
    EXPECT_TRUE(returnsPromptly([&player] { player.reset(); }));
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.filter(QStringLiteral("Destroyed while process")).isEmpty())
        << qPrintable(warnings.join(QLatin1Char('\n')));
    // Killed, and still there, past the kill's reach: the player did not wait for it.
    EXPECT_TRUE(stuckInTheKernel(pid));

    files.release();
    EXPECT_TRUE(waitUntil([pid] { return gone(pid); })) << pid;
}

// A server that takes the connection and never answers: the chime fails at its deadline.
TEST(ProcessSoundPlayer, AServerThatNeverAnswersCostsTheChimeAtItsDeadline) {
    QTemporaryDir dir;
    QLocalServer silent;
    silent.setSocketOptions(QLocalServer::UserAccessOption);
    ASSERT_TRUE(silent.listen(dir.filePath(QStringLiteral("silent"))));
    std::vector<std::unique_ptr<QLocalSocket>> held;
    QObject::connect(&silent, &QLocalServer::newConnection, [&] {
        while (QLocalSocket* socket = silent.nextPendingConnection()) {
            held.emplace_back(socket);
        }
    });
    ProcessSoundPlayer player(
        ProcessSoundPlayer::moneySoundUrl(),
        optionsFor("unix:" + QFile::encodeName(silent.fullServerName()), 500ms));
    int failed = 0;
    player.setPlaybackFailureHandler([&failed] { ++failed; });
    EXPECT_TRUE(returnsPromptly([&player] { EXPECT_TRUE(player.playFromStart()); }));
    ASSERT_TRUE(waitUntil([&] { return player.playsUnderWay() == 0; }));
    EXPECT_EQ(failed, 1);
    EXPECT_FALSE(held.empty());
}

// Without the chime program nothing plays, nothing is left under way, and one log line names
// the program that was looked for, however many chimes are asked for: a path that is no program,
// a file that does not run, and none found where the player looks by itself.
TEST(ProcessSoundPlayer, WithoutItsProgramStaysSilent) {
    QTemporaryDir dir;
    const QString none = dir.filePath(QStringLiteral("none"));
    const QString searched = ProcessSoundPlayer::programPaths().constFirst();
    for (const auto& [program, named] : std::vector<std::pair<QString, QString>>{
             {none, none},
             {QStringLiteral("/dev/null"), QStringLiteral("/dev/null")},
             {{}, searched}}) {
        if (program.isEmpty() && QFileInfo::exists(searched)) {
            continue;
        }
        ProcessSoundPlayer::Options options;
        options.program = program;
        QStringList logged;
        options.log = [&logged](const QString& line) { logged << line; };
        ProcessSoundPlayer player(ProcessSoundPlayer::moneySoundUrl(), options);
        int failed = 0;
        int refused = 0;
        player.setPlaybackFailureHandler([&failed] { ++failed; });
        for (int i = 0; i < 3; ++i) {
            if (!player.playFromStart()) {
                ++refused;
            }
        }
        ASSERT_TRUE(waitUntil([&] { return player.playsUnderWay() == 0 && failed + refused == 3; }))
            << qPrintable(program);
        EXPECT_EQ(player.playsFinished(), 0);
        ASSERT_EQ(logged.size(), 1) << qPrintable(logged.join('\n'));
        EXPECT_TRUE(logged.constFirst().contains(named)) << qPrintable(logged.constFirst());
    }
}

}  // namespace
}  // namespace vk::test
