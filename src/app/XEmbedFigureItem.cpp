/*
 * Puts a figure into an X11 tray through raw xcb calls on Qt's own connection. show() creates the
 * window, draws it and calls dock(), which a timer repeats until a tray is found or the tries run
 * out. Once the tray sizes the window, nativeEventFilter() sees the new size and has redraw()
 * paint again at that size; a new label makes redraw() ask for a size afresh. window_ being
 * nonzero marks that the window exists, and drawn_ holds the last painted size, which keeps the
 * two from answering each other endlessly.
 */
#include "app/XEmbedFigureItem.h"

#include "platform/SystemLog.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vk {

namespace {

// Null when Qt runs on another platform than X11. It goes through qGuiApp, so the application
// object must still exist, in the destructor too.
xcb_connection_t* x11Connection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

// Waits for the server's answer, one round trip per call. The atom is created if it does not exist
// yet; the reply is allocated by xcb and is the caller's to free.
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

// The screen of the display name (":0.1" is screen 1); the tray selection is per screen.
int screenNumber() {
    const QByteArray display = qgetenv("DISPLAY");
    // The search starts at the last colon, so that dots in a host name do not count:
    // "my.host:10.1" gives 1, and ":0" has no dot and gives 0.
    const qsizetype dot = display.indexOf('.', display.lastIndexOf(':'));
    return dot < 0 ? 0 : display.mid(dot + 1).toInt();
}

// Null when the display has no screen of that number: with two screens, number 2 steps past both
// and leaves rem at 0.
xcb_screen_t* screenOf(xcb_connection_t* connection) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = screenNumber(); i > 0 && it.rem > 0; --i) {
        xcb_screen_next(&it);
    }
    return it.rem > 0 ? it.data : nullptr;
}

constexpr uint32_t xembedMapped = 1;
constexpr uint32_t systemTrayRequestDock = 0;
// The ICCCM size hints: flags, then x, y, width, height, min width and height, ...
constexpr uint32_t programMinimumSize = 16;

}  // namespace

XEmbedFigureItem::XEmbedFigureItem(StatusNotifierItem::PanelLookProvider panelLook, QObject* parent)
    : StatusItem(parent), panelLook_(std::move(panelLook)) {
    retry_.setInterval(250);
    connect(&retry_, &QTimer::timeout, this, [this] {
        // A request that was sent ends the retries without using up a try.
        if (dock() || --attemptsLeft_ <= 0) {
            retry_.stop();
        }
    });
}

XEmbedFigureItem::~XEmbedFigureItem() {
    if (xcb_connection_t* connection = x11Connection(); connection != nullptr && window_ != 0) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
        xcb_destroy_window(connection, window_);
        if (pixmap_ != 0) {
            xcb_free_pixmap(connection, pixmap_);
        }
        xcb_flush(connection);
    }
}

// True means that the window exists, not that a tray has taken it. A second call changes nothing.
bool XEmbedFigureItem::show() {
    xcb_connection_t* connection = x11Connection();
    xcb_screen_t* screen = connection != nullptr ? screenOf(connection) : nullptr;
    if (screen == nullptr) {
        return false;
    }
    if (window_ != 0) {
        return true;
    }
    look_ = panelLook_ ? panelLook_() : StatusNotifierItem::PanelLook{};
    window_ = xcb_generate_id(connection);
    // Button presses bring the clicks; structure notifications bring the sizes the tray gives the
    // window.
    const uint32_t values[] = {XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    // Starts as a 16 by 16 placeholder outside the screen and is not mapped here. It takes the
    // root window's depth, which the background pixmap has to match.
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window_, screen->root, -1000, -1000, 16, 16,
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK,
                      values);
    const QByteArray name("VembaKrolt");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME,
                        XCB_ATOM_STRING, 8, static_cast<uint32_t>(name.size()), name.constData());
    const xcb_atom_t info = atomNamed(connection, "_XEMBED_INFO");
    // Protocol version, then flags: the mapped flag asks the embedding tray to map the window.
    const uint32_t infoValue[2] = {0, xembedMapped};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window_, info, info, 32, 2, infoValue);
    QCoreApplication::instance()->installNativeEventFilter(this);
    redraw();
    // The panel's tray may still be starting when its watcher appears: ask for a while.
    if (!dock()) {
        // 80 tries, 250 ms apart: about 20 seconds.
        attemptsLeft_ = 80;
        retry_.start();
    }
    return true;
}

bool XEmbedFigureItem::dock() {
    xcb_connection_t* connection = x11Connection();
    if (connection == nullptr || window_ == 0) {
        return false;
    }
    // The tray of a screen is whoever owns this selection: for screen 1, "_NET_SYSTEM_TRAY_S1".
    const xcb_atom_t selection =
        atomNamed(connection, "_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber()));
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, selection), nullptr);
    const xcb_window_t tray =
        reply != nullptr ? reply->owner : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
    std::free(reply);
    if (tray == XCB_WINDOW_NONE) {
        return false;
    }
    xcb_client_message_event_t request;
    std::memset(&request, 0, sizeof request);
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = tray;
    request.type = atomNamed(connection, "_NET_SYSTEM_TRAY_OPCODE");
    request.data.data32[0] = XCB_CURRENT_TIME;
    request.data.data32[1] = systemTrayRequestDock;
    request.data.data32[2] = window_;
    // With an empty event mask the message goes to the client that created the tray's window.
    xcb_send_event(connection, 0, tray, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&request));
    xcb_flush(connection);
    SystemLog(QStringLiteral("tray"))
        .write(SystemLogLevel::info, QStringLiteral("the figure asked the X11 tray for a place"));
    // Only says that the request went out; the tray sends no answer that is awaited here.
    return true;
}

// Draws the figure into the window's background pixmap. Unplaced, it asks for the size the figure
// needs; the tray keeps those proportions at its own icon height and the figure is drawn again at
// the size it was given.
void XEmbedFigureItem::redraw(QSize placed) {
    xcb_connection_t* connection = x11Connection();
    xcb_screen_t* screen = connection != nullptr ? screenOf(connection) : nullptr;
    // The rows below are sent as 24-bit colour in 32-bit pixels, so on a screen of another depth
    // nothing is drawn and no size is asked for.
    if (screen == nullptr || window_ == 0 || screen->root_depth != 24) {
        return;
    }
    const int height = placed.isValid() ? placed.height() : std::max(16, look_.iconHeight);
    const QImage figure = StatusNotifierItem::figureImage(
        QImage(), content_.label.value_or(QString()), look_.dark, height);
    // A figure 40 wide at height 24 asks for max(40 + 6, 12) = 46 and is drawn at x = 3. Half the
    // height is the least width, for a very short or empty label. If the tray gives less than the
    // figure's width, x turns negative and both sides are cropped alike.
    const int width =
        placed.isValid() ? placed.width() : std::max(figure.width() + height / 4, height / 2);
    // Noted before the resize below, so that the notification reporting this same size does not
    // cause another drawing.
    drawn_ = QSize(width, height);
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(look_.background.isValid()
                     ? look_.background
                     : (look_.dark ? QColor(0x30, 0x30, 0x30) : QColor(Qt::white)));
    {
        // The painter has to be finished before the rows are read, hence its own scope.
        QPainter painter(&picture);
        painter.drawImage((width - figure.width()) / 2, 0, figure);
    }
    if (pixmap_ != 0) {
        // Only the id is given up: the server keeps the old picture while the window's background
        // still uses it.
        xcb_free_pixmap(connection, pixmap_);
    }
    pixmap_ = xcb_generate_id(connection);
    xcb_create_pixmap(connection, screen->root_depth, pixmap_, window_,
                      static_cast<uint16_t>(width), static_cast<uint16_t>(height));
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    xcb_create_gc(connection, gc, pixmap_, 0, nullptr);
    // Row by row, so that no request outgrows the server's limit.
    for (int y = 0; y < height; ++y) {
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap_, gc,
                      static_cast<uint16_t>(width), 1, 0, static_cast<int16_t>(y), 0, 24,
                      static_cast<uint32_t>(width * 4), picture.constScanLine(y));
    }
    xcb_free_gc(connection, gc);
    // A new background does not show by itself; clearing the window, where zero width and height
    // mean all of it, paints it.
    xcb_change_window_attributes(connection, window_, XCB_CW_BACK_PIXMAP, &pixmap_);
    // The tray has decided the size, so none is asked for again; doing so would start a new round
    // of resizing.
    if (placed.isValid()) {
        xcb_clear_area(connection, 0, window_, 0, 0, 0, 0);
        xcb_flush(connection);
        return;
    }
    uint32_t hints[18] = {};
    hints[0] = programMinimumSize;
    hints[5] = static_cast<uint32_t>(width);
    hints[6] = static_cast<uint32_t>(height);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    const uint32_t size[] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    xcb_configure_window(connection, window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         size);
    xcb_clear_area(connection, 0, window_, 0, 0, 0, 0);
    xcb_flush(connection);
}

bool XEmbedFigureItem::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || window_ == 0) {
        return false;
    }
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client: 150 & 0x7f is 22, the configure
    // notification, just as a plain 22 is.
    if ((event->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY) {
        auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
        const QSize placed(configure->width, configure->height);
        if (configure->window == window_ && placed != drawn_ && !placed.isEmpty()) {
            // Placed in the panel, which is surely on the screen now: its colour is read again.
            look_ = panelLook_ ? panelLook_() : look_;
            redraw(placed);
        }
        // Passed on even when handled; only button presses on this window are kept from Qt.
        return false;
    }
    if ((event->response_type & 0x7f) != XCB_BUTTON_PRESS) {
        return false;
    }
    auto* press = reinterpret_cast<xcb_button_press_event_t*>(event);
    if (press->event != window_) {
        return false;
    }
    const QPoint at(press->root_x, press->root_y);
    // Without a menu a right-click does nothing. It is still consumed, as are the wheel and the
    // other buttons.
    if (press->detail == 3 && menu_) {
        menu_->popup(at);
    } else if (press->detail == 1) {
        Q_EMIT activated(at);
    }
    return true;
}

void XEmbedFigureItem::setContent(const Content& content) {
    // Only the label is drawn here, so a change of icon or texts costs no drawing. Before show()
    // redraw() returns at once, and show() then draws the content kept here.
    const bool figureChanged = content.label != content_.label;
    content_ = content;
    if (figureChanged) {
        redraw();
    }
}

// Builds a whole new menu, an empty label becoming a separator, and then replaces the old one,
// which goes with its actions. Each connection holds its own copy of the entry's function, so
// `entries` need not outlive the call.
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
