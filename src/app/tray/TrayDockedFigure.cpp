#include "app/tray/TrayDockedFigure.h"

#include "app/tray/TrayAppearance.h"
#include "platform/SystemLog.h"
#include "platform/tray/TrayFigure.h"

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

// The screen of the display name (":0.1" is screen 1); the tray selection is per screen.
int screenNumber() {
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype dot = display.indexOf('.', display.lastIndexOf(':'));
    return dot < 0 ? 0 : display.mid(dot + 1).toInt();
}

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

TrayDockedFigure::TrayDockedFigure(StatusNotifierItem::PanelLookProvider panelLook, QObject* parent)
    : TrayItem(parent), panelLook_(std::move(panelLook)) {
    // The panel's look changed while the application runs: the figure is drawn in it again.
    connect(&TrayPanelLook::instance(), &TrayPanelLook::changed, this, [this] {
        look_ = panelLook_ ? panelLook_() : look_;
        if (window_ != 0) {
            redraw();
        }
    });
    withdrawal_.setSingleShot(true);
    withdrawal_.setInterval(1500);
    connect(&withdrawal_, &QTimer::timeout, this, [this] {
        if (unreadableWhereItIs()) {
            withdraw(placed_);
        }
    });
    retry_.setInterval(250);
    connect(&retry_, &QTimer::timeout, this, [this] {
        if (dock() || --attemptsLeft_ <= 0) {
            retry_.stop();
        }
    });
}

TrayDockedFigure::~TrayDockedFigure() {
    QCoreApplication::instance()->removeNativeEventFilter(this);
    destroyWindow();
}

// The window and its picture go; a tray removes the cell of a window that is destroyed.
void TrayDockedFigure::destroyWindow() {
    xcb_connection_t* connection = x11Connection();
    if (connection == nullptr || window_ == 0) {
        return;
    }
    TrayPanelLook::instance().setItemLocator({});
    xcb_destroy_window(connection, window_);
    if (pixmap_ != 0) {
        xcb_free_pixmap(connection, pixmap_);
    }
    xcb_flush(connection);
    window_ = 0;
    pixmap_ = 0;
}

bool TrayDockedFigure::show() {
    xcb_connection_t* connection = x11Connection();
    xcb_screen_t* screen = connection != nullptr ? screenOf(connection) : nullptr;
    if (screen == nullptr) {
        return false;
    }
    if (trayAtom_ != 0) {
        return true;
    }
    // The picture is written in the 24-bit layout; another depth would show noise.
    if (screen->root_depth != 24) {
        SystemLog(QStringLiteral("tray"))
            .write(SystemLogLevel::warning,
                   QStringLiteral("the display's depth is %1 bits, not 24: the figure beside the "
                                  "tray icon is left out (the tool tip carries it)")
                       .arg(screen->root_depth));
        return false;
    }
    look_ = panelLook_ ? panelLook_() : StatusNotifierItem::PanelLook{};
    trayAtom_ = atomNamed(connection, "_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber()));
    managerAtom_ = atomNamed(connection, "MANAGER");
    QCoreApplication::instance()->installNativeEventFilter(this);
    createWindow();
    return true;
}

// A new window for the figure, drawn and offered to the tray (again for a while, while the tray
// is still starting).
void TrayDockedFigure::createWindow() {
    xcb_connection_t* connection = x11Connection();
    xcb_screen_t* screen = connection != nullptr ? screenOf(connection) : nullptr;
    if (screen == nullptr) {
        return;
    }
    withdrawnFrom_ = QSize();
    window_ = xcb_generate_id(connection);
    const uint32_t values[] = {XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window_, screen->root, -1000, -1000, 16, 16,
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK,
                      values);
    const QByteArray name("VembaKrolt");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME,
                        XCB_ATOM_STRING, 8, static_cast<uint32_t>(name.size()), name.constData());
    const xcb_atom_t info = atomNamed(connection, "_XEMBED_INFO");
    const uint32_t infoValue[2] = {0, xembedMapped};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window_, info, info, 32, 2, infoValue);
    redraw();
    // The panel's tray may still be starting when its watcher appears: ask for a while.
    if (!dock()) {
        attemptsLeft_ = 80;
        retry_.start();
    }
}

// Takes the window out of the tray: a tray removes the cell of a window that is destroyed, where
// an empty window would leave a gap beside the icon.
void TrayDockedFigure::withdraw(QSize room) {
    if (x11Connection() == nullptr || window_ == 0) {
        return;
    }
    SystemLog(QStringLiteral("tray"))
        .write(SystemLogLevel::info,
               QStringLiteral("the tray gave the figure %1x%2 pixels, where no form of it shows: "
                              "its window is withdrawn and the tool tip carries it")
                   .arg(room.width())
                   .arg(room.height()));
    retry_.stop();
    withdrawal_.stop();
    destroyWindow();
    requested_ = QSize();
    placed_ = QSize();
    shown_ = -1;
    withdrawnFrom_ = room;
}

bool TrayDockedFigure::dock() {
    xcb_connection_t* connection = x11Connection();
    if (connection == nullptr || window_ == 0) {
        return false;
    }
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, trayAtom_), nullptr);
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
    xcb_send_event(connection, 0, tray, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&request));
    xcb_flush(connection);
    SystemLog(QStringLiteral("tray"))
        .write(SystemLogLevel::info, QStringLiteral("the figure asked the X11 tray for a place"));
    return true;
}

// Draws the figure into the window's background pixmap, and asks for the size the whole figure
// needs. The tray gives the window a size of its own choosing (often a square of its icon size);
// the figure is drawn for that room whole, in a shorter form that fits, or not at all, never cut.
// The picture covers the room asked for as well, at its left, so that while the tray has not yet
// answered a request the window shows the last fitted form and never repeats it as a tile.
void TrayDockedFigure::redraw() {
    xcb_connection_t* connection = x11Connection();
    xcb_screen_t* screen = connection != nullptr ? screenOf(connection) : nullptr;
    if (screen == nullptr || window_ == 0) {
        return;
    }
    const QString figure = content_.label.value_or(QString());
    const QSize wanted = wantedFor(figure);
    const QSize room = placed_.isValid() ? placed_ : wanted;
    const std::optional<TrayFigure::Fit> fit = TrayFigure::fit(figure, room);
    // A tray may pass through sizes of its own while it lays its cells out: the window goes only
    // when the room it keeps is one the figure cannot be read in.
    if (unreadableWhereItIs()) {
        if (!withdrawal_.isActive()) {
            withdrawal_.start();
        }
    } else {
        withdrawal_.stop();
    }
    noteShownForm(figure, fit, room);
    const QSize size = room.expandedTo(wanted);
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(look_.background.isValid()
                     ? look_.background
                     : (look_.dark ? QColor(0x30, 0x30, 0x30) : QColor(Qt::white)));
    if (fit) {
        const QImage text = StatusNotifierItem::figureImage(QImage(), fit->text, look_.dark,
                                                            room.height(), fit->pixelSize);
        QPainter painter(&picture);
        painter.drawImage((room.width() - text.width()) / 2, 0, text);
    }
    showPicture(picture);
    // The icon's name is what it shows, for whatever reads the window rather than its picture.
    const QByteArray iconName = fit ? fit->text.toLatin1() : QByteArray();
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_ICON_NAME,
                        XCB_ATOM_STRING, 8, static_cast<uint32_t>(iconName.size()),
                        iconName.constData());
    requestSize(wanted);
    xcb_clear_area(connection, 0, window_, 0, 0, 0, 0);
    xcb_flush(connection);
}

// Said when the room changes what is shown (whole, shorter, nothing), not for every figure.
void TrayDockedFigure::noteShownForm(const QString& figure,
                                     const std::optional<TrayFigure::Fit>& fit, QSize room) {
    const int shown = !fit ? 0 : fit->text == figure ? 1 : 2;
    if (!placed_.isValid() || figure.isEmpty() || shown == shown_) {
        return;
    }
    shown_ = shown;
    SystemLog(QStringLiteral("tray"))
        .write(SystemLogLevel::info,
               fit ? QStringLiteral("the tray gave the figure %1x%2 pixels: shown as %3")
                         .arg(room.width())
                         .arg(room.height())
                         .arg(fit->text)
                   : QStringLiteral("the tray gave the figure %1x%2 pixels, too few for any "
                                    "form of it: the tool tip carries it")
                         .arg(room.width())
                         .arg(room.height()));
}

// Makes `picture` the window's background.
void TrayDockedFigure::showPicture(const QImage& picture) {
    xcb_connection_t* connection = x11Connection();
    xcb_screen_t* screen = screenOf(connection);
    const QSize size = picture.size();
    if (pixmap_ != 0) {
        xcb_free_pixmap(connection, pixmap_);
    }
    pixmap_ = xcb_generate_id(connection);
    xcb_create_pixmap(connection, screen->root_depth, pixmap_, window_,
                      static_cast<uint16_t>(size.width()), static_cast<uint16_t>(size.height()));
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    xcb_create_gc(connection, gc, pixmap_, 0, nullptr);
    // Row by row, so that no request outgrows the server's limit.
    for (int y = 0; y < size.height(); ++y) {
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap_, gc,
                      static_cast<uint16_t>(size.width()), 1, 0, static_cast<int16_t>(y), 0, 24,
                      static_cast<uint32_t>(size.width() * 4), picture.constScanLine(y));
    }
    xcb_free_gc(connection, gc);
    xcb_change_window_attributes(connection, window_, XCB_CW_BACK_PIXMAP, &pixmap_);
}

// Asks for the size the whole figure needs, once for each size.
void TrayDockedFigure::requestSize(QSize wanted) {
    xcb_connection_t* connection = x11Connection();
    if (wanted == requested_) {
        return;
    }
    // Asked once for each size: a tray that keeps its own keeps it, and the figure fits that.
    requested_ = wanted;
    uint32_t hints[18] = {};
    hints[0] = programMinimumSize;
    hints[5] = static_cast<uint32_t>(wanted.width());
    hints[6] = static_cast<uint32_t>(wanted.height());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    // Once the tray placed the window, the size is the tray's to give: trays that size their
    // cells from the hints (GTK's) read them again when they change, and a tray that paints a
    // picture of the window into a square cell (LXQt's) would shrink a window that grew by
    // itself to fit that cell, figure and all.
    if (!placed_.isValid()) {
        const uint32_t sizes[] = {static_cast<uint32_t>(wanted.width()),
                                  static_cast<uint32_t>(wanted.height())};
        xcb_configure_window(connection, window_,
                             XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, sizes);
    }
}

QSize TrayDockedFigure::wantedFor(const QString& figure) const {
    const int height = std::max(16, look_.iconHeight);
    return {figure.isEmpty() ? height / 2
                             : TrayFigure::widthFor(figure, TrayFigure::naturalPixelSize(height)),
            height};
}

bool TrayDockedFigure::unreadableWhereItIs() const {
    const QString figure = content_.label.value_or(QString());
    return window_ != 0 && placed_.isValid() && !figure.isEmpty() &&
           !TrayFigure::readableIn(figure, wantedFor(figure), placed_);
}

bool TrayDockedFigure::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || trayAtom_ == 0) {
        return false;
    }
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        // A tray that starts says so to every client (MANAGER with its selection): the one that
        // replaces a tray that ended gets the figure again, as it gets the icon, and one that
        // comes after a tray that had no room for it is offered it afresh.
        auto* announcement = reinterpret_cast<xcb_client_message_event_t*>(event);
        if (announcement->format == 32 && announcement->type == managerAtom_ &&
            announcement->data.data32[1] == trayAtom_) {
            if (window_ != 0) {
                dock();
            } else {
                createWindow();
            }
        }
        return false;
    }
    if (window_ == 0) {
        return false;
    }
    if ((event->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY) {
        auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
        const QSize placed(configure->width, configure->height);
        if (configure->window == window_ && !placed.isEmpty() && placed != placed_) {
            const bool first = !placed_.isValid();
            placed_ = placed;
            if (first) {
                // Placed in the panel, which is surely on the screen now: its colour is read
                // again, around the window.
                TrayPanelLook::instance().setItemLocator([this] { return screenArea(); });
                look_ = panelLook_ ? panelLook_() : look_;
            }
            redraw();
        }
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
    if (press->detail == 3 && menu_) {
        menu_->popup(at);
    } else if (press->detail == 1) {
        Q_EMIT activated(at);
    }
    return true;
}

QRect TrayDockedFigure::screenArea() const {
    xcb_connection_t* connection = x11Connection();
    xcb_screen_t* screen = connection != nullptr ? screenOf(connection) : nullptr;
    if (screen == nullptr || window_ == 0 || !placed_.isValid()) {
        return {};
    }
    xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, window_, screen->root, 0, 0), nullptr);
    if (reply == nullptr) {
        return {};
    }
    const QRect area(reply->dst_x, reply->dst_y, placed_.width(), placed_.height());
    std::free(reply);
    return area;
}

void TrayDockedFigure::setContent(const Content& content) {
    const bool figureChanged = content.label != content_.label;
    content_ = content;
    if (!figureChanged) {
        return;
    }
    if (window_ != 0) {
        // Asks for the room the new figure needs; the tray answers with the room it gives.
        redraw();
    } else if (trayAtom_ != 0 && withdrawnFrom_.isValid()) {
        // Withdrawn for want of room: offered again once a form of the new figure fits the room
        // that tray gave.
        const QString figure = content_.label.value_or(QString());
        if (!figure.isEmpty() &&
            TrayFigure::readableIn(figure, wantedFor(figure), withdrawnFrom_)) {
            createWindow();
        }
    }
}

void TrayDockedFigure::setMenu(std::vector<MenuEntry> entries) {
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
