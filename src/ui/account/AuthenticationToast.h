#pragma once

#include <QColor>
#include <QString>
#include <QUuid>

#include <chrono>

namespace vk::ui {

// One outcome banner of the sign-in form. Every toast has its own identity, also when the message
// repeats, so that a repeated message is announced and shown for a full display time again.
struct AuthenticationToast {
    enum class Kind { success, error };

    QUuid id;
    QString message;
    Kind kind = Kind::success;

    static AuthenticationToast make(QString message, Kind kind) {
        return {QUuid::createUuid(), std::move(message), kind};
    }

    static QString symbol(Kind kind);
    static QColor tint(Kind kind);
    // The announcement's urgency on a 0-100 scale (medium 50, high 90); assistive technologies
    // that rank alerts can read it from the toast view's "announcementPriority" property.
    static int announcementPriority(Kind kind);
    static std::chrono::milliseconds displayTime(Kind kind);
};

}  // namespace vk::ui
