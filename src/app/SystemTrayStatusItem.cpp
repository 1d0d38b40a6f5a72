/*
 * Shows the application's figure in the desktop's tray through QSystemTrayIcon: the content
 * becomes an icon and a tool tip, and any kind of activation comes back as activated() with the
 * cursor's position.
 */
#include "app/SystemTrayStatusItem.h"

#include <QCursor>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace vk {

SystemTrayStatusItem::SystemTrayStatusItem(QObject* parent)
    : StatusItem(parent), icon_(new QSystemTrayIcon(this)) {
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason) {
        Q_EMIT activated(QCursor::pos());
    });
}

SystemTrayStatusItem::~SystemTrayStatusItem() = default;

bool SystemTrayStatusItem::available() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool SystemTrayStatusItem::show() {
    if (!available()) {
        return false;
    }
    icon_->show();
    return true;
}

void SystemTrayStatusItem::setContent(const Content& content) {
    if (content == content_) {
        return;
    }
    content_ = content;
    icon_->setIcon(QIcon(QPixmap::fromImage(content_.icon)));
    // A label "$12" makes the tool tip "$12", a line break and the usual text; a missing label
    // counts as empty.
    const QString figure = content_.label.value_or(QString());
    icon_->setToolTip(figure.isEmpty() ? content_.toolTip
                                       : figure + QLatin1Char('\n') + content_.toolTip);
}

}  // namespace vk
