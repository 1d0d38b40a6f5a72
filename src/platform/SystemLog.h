#pragma once

#include <QString>

#include <functional>

namespace vk {

enum class SystemLogLevel { error, warning, info, debug };

// The system log (syslog(3), read by journald) under the ident "app.vembakrolt". Each handle
// carries a category that leads every message it writes ("<category>: <message>"). Callers log
// codes only: no identifier, message text from elsewhere, key or token is ever passed here.
//
// The sink is injectable so that tests can see exactly what would reach the log.
class SystemLog {
public:
    static constexpr auto ident = "app.vembakrolt";

    using Sink =
        std::function<void(SystemLogLevel level, const QString& category, const QString& message)>;

    // Writes through syslog(3), opening the log with the ident on first use.
    static Sink syslogSink();

    explicit SystemLog(QString category, Sink sink = syslogSink());

    const QString& category() const { return category_; }

    void error(const QString& message) const { write(SystemLogLevel::error, message); }
    void write(SystemLogLevel level, const QString& message) const;

private:
    QString category_;
    Sink sink_;
};

}  // namespace vk
