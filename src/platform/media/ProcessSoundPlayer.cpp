#include "platform/media/ProcessSoundPlayer.h"

#include "platform/SystemLog.h"
#include "platform/modules/OwnModule.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <set>

namespace vk {

namespace {

QString sampleName(PcmWave::Sample sample) {
    switch (sample) {
        case PcmWave::Sample::uint8:
            return QStringLiteral("u8");
        case PcmWave::Sample::int16:
            return QStringLiteral("s16le");
        case PcmWave::Sample::int32:
            return QStringLiteral("s32le");
        case PcmWave::Sample::float32:
            return QStringLiteral("float32le");
    }
    return {};
}

// How long the player's going waits, in all, for the chime programs it has killed to be reaped.
// A killed process ends at once; the wait only keeps the system from listing it until Quit.
constexpr int reapMilliseconds = 500;

// Chime programs killed and not yet reaped when their player went (one stuck in the kernel, say).
// Their QProcess is never deleted while its program runs, since QProcess's destructor waits for
// it; each goes once the event loop has seen its program reaped. The set is reachable for the
// leak check should the application end first, and the system reaps whatever is left then.
std::set<QProcess*>& unreaped() {
    static auto* const held = new std::set<QProcess*>;
    return *held;
}

void letGo(QProcess* process) {
    process->setParent(nullptr);
    unreaped().insert(process);
    QObject::connect(process, &QProcess::finished, process, [process] {
        unreaped().erase(process);
        process->deleteLater();
    });
}

}  // namespace

QUrl ProcessSoundPlayer::moneySoundUrl() {
    return QUrl(QStringLiteral("qrc:/vembakrolt/sounds/moneySFX1.wav"));
}

QString ProcessSoundPlayer::programFileName() {
    return QStringLiteral("vembakrolt-chime");
}

QStringList ProcessSoundPlayer::programPaths() {
    return own_module::defaultFilePaths(programFileName());
}

ProcessSoundPlayer::ProcessSoundPlayer(QUrl source)
    : ProcessSoundPlayer(std::move(source), Options{}) {}

ProcessSoundPlayer::ProcessSoundPlayer(QUrl source, Options options)
    : source_(std::move(source)), options_(std::move(options)) {
    if (!options_.log) {
        options_.log = [systemLog = SystemLog(QStringLiteral("sound"))](const QString& line) {
            systemLog.error(line);
        };
    }
}

ProcessSoundPlayer::~ProcessSoundPlayer() {
    // Every chime program still running (under way, or killed at its deadline and not yet
    // reaped) is killed; none of them is waited on past a short bound, and one still running
    // then is let go rather than destroyed.
    const QList<QProcess*> processes = owner_.findChildren<QProcess*>();
    for (QProcess* process : processes) {
        QObject::disconnect(process, nullptr, &owner_, nullptr);
        if (process->state() != QProcess::NotRunning) {
            process->kill();
        }
    }
    const QDeadlineTimer reaping(reapMilliseconds);
    for (QProcess* process : processes) {
        if (process->state() != QProcess::NotRunning) {
            process->waitForFinished(static_cast<int>(reaping.remainingTime()));
        }
        if (process->state() != QProcess::NotRunning) {
            letGo(process);
        }
    }
    plays_.clear();
}

bool ProcessSoundPlayer::load() {
    if (sound_ || loadFailed_) {
        return sound_.has_value();
    }
    const QString path = source_.scheme() == QLatin1String("qrc")
                             ? QLatin1Char(':') + source_.path()
                             : source_.toLocalFile();
    QFile file(path);
    if (!path.isEmpty() && file.open(QIODevice::ReadOnly)) {
        sound_ = PcmWave::decode(file.readAll());
    }
    loadFailed_ = !sound_;
    return sound_.has_value();
}

std::chrono::microseconds ProcessSoundPlayer::duration() const {
    return sound_ ? sound_->duration() : std::chrono::microseconds(0);
}

std::chrono::milliseconds ProcessSoundPlayer::deadline() const {
    return std::chrono::ceil<std::chrono::milliseconds>(duration()) + options_.startAllowance;
}

int ProcessSoundPlayer::playsUnderWay() const {
    return static_cast<int>(plays_.size());
}

QString ProcessSoundPlayer::program() const {
    if (!options_.program.isEmpty()) {
        return options_.program;
    }
    const QStringList paths = programPaths();
    const auto found = std::find_if(paths.begin(), paths.end(), [](const QString& path) {
        return QFileInfo(path).isExecutable();
    });
    return found == paths.end() ? QString() : *found;
}

bool ProcessSoundPlayer::playFromStart() {
    if (!load() || playsUnderWay() >= options_.mostAtOnce) {
        return false;
    }
    const QString path = program();
    if (path.isEmpty()) {
        reportProgramOnce(QStringLiteral("VembaKrolt's chime program is missing (looked for %1); "
                                         "purchases come without their chime.")
                              .arg(programPaths().join(QStringLiteral(" and "))));
        return false;
    }
    QStringList arguments{
        QStringLiteral("--format"),      sampleName(sound_->sample),
        QStringLiteral("--rate"),        QString::number(sound_->rate),
        QStringLiteral("--channels"),    QString::number(sound_->channels),
        QStringLiteral("--application"), QString::number(QCoreApplication::applicationPid())};
    if (options_.server) {
        arguments << QStringLiteral("--server") << QString::fromUtf8(*options_.server);
    }
    const quint64 id = nextPlay_++;
    auto* process = new QProcess(&owner_);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // Outcomes arrive queued, so none is told before this call has returned.
    QObject::connect(
        process, &QProcess::finished, &owner_,
        [this, id](int code, QProcess::ExitStatus status) {
            ended(id, status == QProcess::NormalExit && code == 0);
        },
        Qt::QueuedConnection);
    QObject::connect(
        process, &QProcess::errorOccurred, &owner_,
        [this, id, path](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) {
                reportProgramOnce(
                    QStringLiteral("VembaKrolt could not start its chime program %1.").arg(path));
                ended(id, false);
            }
        },
        Qt::QueuedConnection);
    // A chime whose outcome has not come by its deadline did not reach the speakers. The timer
    // goes with the player, never with the program, which may outlive it.
    QTimer::singleShot(deadline(), &owner_, [this, id] { ended(id, false); });
    plays_.emplace(id, process);
    process->start(path, arguments, QIODevice::WriteOnly);
    // A program that could not even be started is told through errorOccurred.
    if (process->state() != QProcess::NotRunning) {
        process->write(sound_->frames);
        process->closeWriteChannel();
    }
    return true;
}

void ProcessSoundPlayer::reportProgramOnce(const QString& line) {
    if (!programReported_) {
        programReported_ = true;
        options_.log(line);
    }
}

void ProcessSoundPlayer::setPlaybackFailureHandler(PlaybackFailureHandler handler) {
    failureHandler_ = std::move(handler);
}

// The play is over: its outcome is told once, and its program, should it still run, is ended and
// let go once the system has reaped it.
void ProcessSoundPlayer::ended(quint64 id, bool played) {
    const auto found = plays_.find(id);
    if (found == plays_.end()) {
        return;
    }
    QProcess* process = found->second;
    plays_.erase(found);
    QObject::disconnect(process, nullptr, &owner_, nullptr);
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
    } else {
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        process->kill();
    }
    if (played) {
        ++finished_;
    } else if (failureHandler_) {
        failureHandler_();
    }
}

}  // namespace vk
