#include "app/XEmbedFigureItem.h"

#include "platform/SystemLog.h"

#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace vk {

namespace {

xcb_connection_t* x11Connection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_atom_t atomNamed(xcb_connection_t* connection, const QByteArray& name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.constData());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr) {
        return XCB_ATOM_NONE;
    }
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// The screen number of the display name (":0.1" is screen 1); the tray selection is per screen.
int screenNumber() {
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype colon = display.lastIndexOf(':');
    const qsizetype dot = display.indexOf('.', colon);
    return dot < 0 ? 0 : display.mid(dot + 1).toInt();
}

constexpr uint32_t xembedMapped = 1;
constexpr uint32_t systemTrayRequestDock = 0;

}  // namespace

class XEmbedFigureWindow final : public QWidget {
public:
    explicit XEmbedFigureWindow(XEmbedFigureItem* item)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint),
          item_(item) {
        setObjectName(QStringLiteral("tray-figure"));
        setAttribute(Qt::WA_QuitOnClose, false);
        setAttribute(Qt::WA_AlwaysShowToolTips, true);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const StatusNotifierItem::PanelLook& look = item_->look_;
        painter.fillRect(rect(), look.background.isValid()
                                     ? look.background
                                     : (look.dark ? QColor(0x30, 0x30, 0x30) : QColor(Qt::white)));
        const QImage figure = StatusNotifierItem::figureImage(
            QImage(), item_->content_.label.value_or(QString()), look.dark, height());
        painter.drawImage(QPoint((width() - figure.width()) / 2, 0), figure);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::RightButton && item_->menu_) {
            item_->menu_->popup(event->globalPosition().toPoint());
        } else if (event->button() == Qt::LeftButton) {
            Q_EMIT item_->activated(event->globalPosition().toPoint());
        }
    }

private:
    XEmbedFigureItem* item_;
};

XEmbedFigureItem::XEmbedFigureItem(StatusNotifierItem::PanelLookProvider panelLook, QObject* parent)
    : StatusItem(parent), panelLook_(std::move(panelLook)) {
    retry_.setInterval(250);
    connect(&retry_, &QTimer::timeout, this, [this] {
        if (dock() || --attemptsLeft_ <= 0) {
            retry_.stop();
        }
    });
}

XEmbedFigureItem::~XEmbedFigureItem() = default;

bool XEmbedFigureItem::show() {
    if (x11Connection() == nullptr) {
        return false;
    }
    if (!window_) {
        window_ = std::make_unique<XEmbedFigureWindow>(this);
        look_ = panelLook_ ? panelLook_() : StatusNotifierItem::PanelLook{};
        resizeToFigure();
        window_->setToolTip(content_.toolTip);
        window_->setAccessibleName(content_.accessibleName);
        // The panel's tray may still be starting when its watcher appears: ask for a while.
        if (!dock()) {
            attemptsLeft_ = 80;
            retry_.start();
        }
    }
    return true;
}

bool XEmbedFigureItem::dock() {
    xcb_connection_t* connection = x11Connection();
    if (connection == nullptr || !window_) {
        return false;
    }
    const xcb_atom_t selection =
        atomNamed(connection, "_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber()));
    const xcb_get_selection_owner_cookie_t cookie = xcb_get_selection_owner(connection, selection);
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(connection, cookie, nullptr);
    const xcb_window_t tray =
        reply != nullptr ? reply->owner : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
    std::free(reply);
    if (tray == XCB_WINDOW_NONE) {
        return false;
    }
    const auto window = static_cast<xcb_window_t>(window_->winId());
    const xcb_atom_t info = atomNamed(connection, "_XEMBED_INFO");
    const uint32_t infoValue[2] = {0, xembedMapped};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, info, info, 32, 2, infoValue);
    xcb_client_message_event_t request;
    std::memset(&request, 0, sizeof request);
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = tray;
    request.type = atomNamed(connection, "_NET_SYSTEM_TRAY_OPCODE");
    request.data.data32[0] = XCB_CURRENT_TIME;
    request.data.data32[1] = systemTrayRequestDock;
    request.data.data32[2] = window;
    xcb_send_event(connection, 0, tray, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&request));
    xcb_flush(connection);
    window_->show();
    SystemLog(QStringLiteral("tray"))
        .write(SystemLogLevel::info, QStringLiteral("the figure asked the X11 tray for a place"));
    return true;
}

void XEmbedFigureItem::resizeToFigure() {
    if (!window_) {
        return;
    }
    // The tray reads the wanted size off the window's minimum size and keeps its proportions at
    // its own icon height.
    const int height = std::max(16, look_.iconHeight);
    const QImage figure = StatusNotifierItem::figureImage(
        QImage(), content_.label.value_or(QStringLiteral(" ")), look_.dark, height);
    const QSize size(figure.width() + height / 4, height);
    window_->setMinimumSize(size);
    window_->resize(size);
    window_->update();
}

void XEmbedFigureItem::setContent(const Content& content) {
    const bool resized = content.label != content_.label;
    content_ = content;
    if (!window_) {
        return;
    }
    window_->setToolTip(content_.toolTip);
    window_->setAccessibleName(content_.accessibleName);
    if (resized) {
        resizeToFigure();
    }
    window_->update();
}

void XEmbedFigureItem::setMenu(std::vector<MenuEntry> entries) {
    auto menu = std::make_unique<QMenu>();
    for (const MenuEntry& entry : entries) {
        if (entry.label.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(entry.label);
        connect(action, &QAction::triggered, this, [run = entry.action] {
            if (run) {
                run();
            }
        });
    }
    menu_ = std::move(menu);
}

}  // namespace vk
