/*
 * Shows the item through QSystemTrayIcon. New content and changes of the panel's look both end in
 * drawIcon(), which tints the stored image afresh, while clicks go out as activated().
 */
#include "app/tray/TraySystemIconItem.h"

#include "app/tray/TrayAppearance.h"
#include "platform/tray/StatusNotifierItem.h"

#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace vk {

TraySystemIconItem::TraySystemIconItem(QObject* parent)
    : TrayItem(parent), icon_(new QSystemTrayIcon(this)) {
    connect(icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A right-click shows the menu instead.
                if (reason == QSystemTrayIcon::Context) {
                    return;
                }
                // The toolkit's signal carries no position, so the pointer's stands in for the
                // click.
                Q_EMIT activated(QCursor::pos());
            });
    connect(&TrayPanelLook::instance(), &TrayPanelLook::changed, this,
            &TraySystemIconItem::drawIcon);
}

TraySystemIconItem::~TraySystemIconItem() {
    // menu_ is destroyed before the icon, a child object that goes later with the QObject base;
    // the icon must not keep a pointer to it.
    icon_->setContextMenu(nullptr);
}

bool TraySystemIconItem::available() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TraySystemIconItem::show() {
    if (!available()) {
        return false;
    }
    icon_->show();
    return true;
}

void TraySystemIconItem::setContent(const Content& content) {
    if (content == content_) {
        return;
    }
    const bool iconChanged = content.icon != content_.icon;
    content_ = content;
    if (iconChanged || icon_->icon().isNull()) {
        drawIcon();
    }
    const QString figure = content_.label.value_or(QString());
    // A label "42%" with the tool tip "Details" gives two lines, "42%" above "Details"; without a
    // label the tool tip stands alone.
    icon_->setToolTip(figure.isEmpty() ? content_.toolTip
                                       : figure + QLatin1Char('\n') + content_.toolTip);
}

// The template in the colour that stands out from the panel, as the panel item draws it.
void TraySystemIconItem::drawIcon() {
    // Works on a copy, so that each redraw starts from the untinted image.
    QImage icon = content_.icon.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!icon.isNull()) {
        QPainter painter(&icon);
        // SourceIn keeps the image's alpha and replaces its colour: a half-transparent pixel
        // becomes half-transparent ink.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(icon.rect(), StatusNotifierItem::inkFor(guessPanelLook().dark));
    }
    icon_->setIcon(QIcon(QPixmap::fromImage(icon)));
}

void TraySystemIconItem::setMenu(std::vector<MenuEntry> entries) {
    auto menu = std::make_unique<QMenu>();
    for (const MenuEntry& entry : entries) {
        if (entry.label.isEmpty()) {
            menu->addSeparator();
        } else {
            QAction* action = menu->addAction(entry.label);
            // The action is copied into the handler, as `entries` is gone when the user clicks.
            connect(action, &QAction::triggered, this, [run = entry.action] {
                if (run) {
                    run();
                }
            });
        }
    }
    // The icon gets the new menu before the assignment below destroys the old one.
    icon_->setContextMenu(menu.get());
    menu_ = std::move(menu);
}

}  // namespace vk
