/*
 * Maps a toast's kind to its look, urgency and time on screen. Whatever is not success is treated
 * as an error, which ranks higher (90 against 50) and stays longer (8 s against 5 s).
 */
#include "ui/account/AuthenticationToast.h"

#include "ui/common/Theme.h"

namespace vk::ui {

QString AuthenticationToast::symbol(Kind kind) {
    return kind == Kind::success ? QStringLiteral("checkmark.circle.fill")
                                 : QStringLiteral("exclamationmark.circle.fill");
}

QColor AuthenticationToast::tint(Kind kind) {
    return kind == Kind::success ? theme::brown() : theme::errorRed();
}

int AuthenticationToast::announcementPriority(Kind kind) {
    return kind == Kind::success ? 50 : 90;
}

std::chrono::milliseconds AuthenticationToast::displayTime(Kind kind) {
    return kind == Kind::success ? std::chrono::seconds(5) : std::chrono::seconds(8);
}

}  // namespace vk::ui
