#include "platform/SystemLog.h"

#include <syslog.h>

#include <utility>

namespace vk {

namespace {

int priority(SystemLogLevel level) {
    switch (level) {
        case SystemLogLevel::error:
            return LOG_ERR;
        case SystemLogLevel::warning:
            return LOG_WARNING;
        case SystemLogLevel::info:
            return LOG_INFO;
        case SystemLogLevel::debug:
            return LOG_DEBUG;
    }
    return LOG_ERR;
}

void writeToSyslog(SystemLogLevel level, const QString& category, const QString& message) {
    // openlog keeps the ident pointer: the constant lives for the whole process. A local static
    // rather than std::call_once, whose thread-local state would tie the widget plug-in (which
    // links this file through the preferences) to the dynamic loader.
    static const bool opened = [] {
        ::openlog(SystemLog::ident, LOG_PID, LOG_USER);
        return true;
    }();
    (void)opened;
    const QByteArray line = (category + QStringLiteral(": ") + message).toUtf8();
    // The text is always an argument, never the format.
    ::syslog(priority(level), "%s", line.constData());
}

}  // namespace

SystemLog::Sink SystemLog::syslogSink() {
    return &writeToSyslog;
}

SystemLog::SystemLog(QString category, Sink sink)
    : category_(std::move(category)), sink_(sink ? std::move(sink) : syslogSink()) {}

void SystemLog::write(SystemLogLevel level, const QString& message) const {
    sink_(level, category_, message);
}

}  // namespace vk
