#include "platform/tray/StatusNotifierItem.h"

#include "platform/StringCatalog.h"
#include "platform/SystemLog.h"
#include "platform/tray/TrayFigure.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QtEndian>

#include <algorithm>
#include <atomic>

namespace vk {

// One icon image as the protocol carries it: width, height and ARGB32 pixels in network byte order.
struct StatusNotifierImage {
    int width = 0;
    int height = 0;
    QByteArray pixels;
};

// The tool tip: icon name, icon images, title and description.
struct StatusNotifierToolTip {
    QString iconName;
    QList<StatusNotifierImage> images;
    QString title;
    QString description;
};

}  // namespace vk

Q_DECLARE_METATYPE(vk::StatusNotifierImage)
Q_DECLARE_METATYPE(vk::StatusNotifierToolTip)

namespace vk {

QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierImage& image) {
    argument.beginStructure();
    argument << image.width << image.height << image.pixels;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierImage& image) {
    argument.beginStructure();
    argument >> image.width >> image.height >> image.pixels;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierToolTip& toolTip) {
    argument.beginStructure();
    argument << toolTip.iconName << toolTip.images << toolTip.title << toolTip.description;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierToolTip& toolTip) {
    argument.beginStructure();
    argument >> toolTip.iconName >> toolTip.images >> toolTip.title >> toolTip.description;
    argument.endStructure();
    return argument;
}

namespace {

void registerTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<StatusNotifierImage>();
        qDBusRegisterMetaType<QList<StatusNotifierImage>>();
        qDBusRegisterMetaType<StatusNotifierToolTip>();
        return true;
    }();
    (void)registered;
}

StatusNotifierImage imageOf(const QImage& icon) {
    const QImage argb = icon.convertToFormat(QImage::Format_ARGB32);
    StatusNotifierImage image;
    image.width = argb.width();
    image.height = argb.height();
    image.pixels.resize(static_cast<qsizetype>(argb.width()) * argb.height() * 4);
    auto* out = reinterpret_cast<quint32*>(image.pixels.data());
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const quint32*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            *out++ = qToBigEndian(line[x]);
        }
    }
    return image;
}

QImage tinted(const QImage& icon, const QColor& ink, int side) {
    QImage out(side, side, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    if (icon.isNull()) {
        return out;
    }
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(0, 0, side, side),
                      icon.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(out.rect(), ink);
    return out;
}

// The sizes hosts pick from for a plain icon, in pixels.
constexpr int iconSizes[] = {16, 22, 24, 32, 48};

}  // namespace

// The exported object. Its properties are read by the panel whenever it gets a change signal.
class StatusNotifierItemAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(QString IconThemePath READ iconThemePath)
    Q_PROPERTY(QList<vk::StatusNotifierImage> IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ emptyText)
    Q_PROPERTY(QString AttentionIconName READ emptyText)
    Q_PROPERTY(vk::StatusNotifierToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(QString XAyatanaLabel READ label)
    Q_PROPERTY(QString XAyatanaLabelGuide READ labelGuide)

public:
    explicit StatusNotifierItemAdaptor(StatusNotifierItem* item)
        : QDBusAbstractAdaptor(item), item_(item) {}

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return item_->id_; }
    QString title() const {
        return item_->content_.accessibleName.isEmpty() ? QStringLiteral("VembaKrolt")
                                                        : item_->content_.accessibleName;
    }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString emptyText() const { return {}; }
    bool drawsLabel() const {
        return item_->hostStyle_.figure == StatusNotifierItem::FigureStyle::label;
    }
    // Offered only to the hosts known to draw the label: they recolour the symbolic icon to suit
    // their bar. The others take the tinted images, whose ink follows the panel as read.
    QString iconName() const {
        return drawsLabel() && !item_->iconThemePath_.isEmpty()
                   ? QString::fromLatin1(StatusNotifierItem::symbolicIconName)
                   : QString();
    }
    QString iconThemePath() const { return item_->iconThemePath_; }
    QList<StatusNotifierImage> iconPixmap() const {
        return item_->iconPixmaps().value<QList<StatusNotifierImage>>();
    }
    StatusNotifierToolTip toolTip() const {
        StatusNotifierToolTip toolTip;
        toolTip.title = item_->content_.toolTip;
        return toolTip;
    }
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const {
        return QDBusObjectPath(QString::fromLatin1(StatusNotifierItem::menuPath));
    }
    QString label() const {
        return drawsLabel() ? item_->content_.label.value_or(QString()) : QString();
    }
    // The widest text the label is expected to hold, so the panel keeps its width steady.
    QString labelGuide() const { return drawsLabel() ? QStringLiteral("$000,000.00") : QString(); }

public Q_SLOTS:
    void Activate(int x, int y) { Q_EMIT item_->activated(positionOf(x, y)); }
    void SecondaryActivate(int x, int y) { Q_EMIT item_->activated(positionOf(x, y)); }
    // Hosts with a menu of ours show it themselves; this is the call of hosts without.
    void ContextMenu(int x, int y) { Q_EMIT item_->activated(positionOf(x, y)); }
    void Scroll(int, const QString&) {}

Q_SIGNALS:
    void NewTitle();
    void NewIcon();
    void NewToolTip();
    void NewStatus(const QString& status);
    void XAyatanaNewLabel(const QString& label, const QString& guide);

private:
    // Panels that do not know where they were clicked send (0, 0).
    static std::optional<QPoint> positionOf(int x, int y) {
        if (x == 0 && y == 0) {
            return std::nullopt;
        }
        return QPoint(x, y);
    }

    StatusNotifierItem* item_;
};

const QVariant& StatusNotifierItem::iconPixmaps() const {
    if (iconPixmaps_.isValid()) {
        return iconPixmaps_;
    }
    const PanelLook look = panelLook_ ? panelLook_() : PanelLook{};
    // Every host draws the icon in a square (most of them in a cell of their icon size): the plain
    // icon in the sizes they pick from. The figure is never drawn into it.
    QList<StatusNotifierImage> images;
    const QColor ink = inkFor(look.dark);
    for (int size : iconSizes) {
        images << imageOf(tinted(content_.icon, ink, size));
    }
    iconPixmaps_ = QVariant::fromValue(images);
    return iconPixmaps_;
}

void StatusNotifierItem::iconChanged() {
    iconPixmaps_ = QVariant();
    Q_EMIT adaptor_->NewIcon();
}

void StatusNotifierItem::panelLookChanged() {
    iconChanged();
}

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, QString id, PanelLookProvider panelLook,
                                       QObject* parent)
    : TrayItem(parent), bus_(std::move(bus)), id_(std::move(id)), panelLook_(std::move(panelLook)) {
    registerTypes();
    adaptor_ = new StatusNotifierItemAdaptor(this);
    menu_ = new DBusMenu(this);
    connect(menu_, &DBusMenu::aboutToShow, this, &StatusNotifierItem::menuAboutToShow);
}

StatusNotifierItem::~StatusNotifierItem() {
    if (!serviceName_.isEmpty()) {
        bus_.unregisterObject(QString::fromLatin1(menuPath));
        bus_.unregisterObject(QString::fromLatin1(itemPath));
        bus_.unregisterService(serviceName_);
    }
}

bool StatusNotifierItem::watcherAvailable(const QDBusConnection& bus) {
    if (!bus.isConnected() || bus.interface() == nullptr) {
        return false;
    }
    return bus.interface()->isServiceRegistered(QString::fromLatin1(watcherService)).value();
}

// White on a dark panel, near-black on a light one: whichever side of the middle grey the panel
// is, its contrast with the ink stays above 4.5:1.
QColor StatusNotifierItem::inkFor(bool darkPanel) {
    return darkPanel ? QColor(Qt::white) : QColor(0x1c, 0x1c, 0x1c);
}

StatusNotifierItem::HostStyle StatusNotifierItem::hostStyleFor(const QString& program) {
    // The hosts known to draw the application-indicator label: the indicator services of Unity
    // and Ayatana (Xfce's indicator plug-in, MATE, Budgie, Lomiri and others show their items)
    // and GNOME Shell, whose indicator extension owns the watcher inside the shell's own process.
    // Each opens the item's menu on a click.
    static const QStringList labelHosts = {
        QStringLiteral("gnome-shell"),
        QStringLiteral("indicator-application-service"),
        QStringLiteral("ayatana-indicator-application-service"),
    };
    // Xfce's panel runs its tray in a plug-in wrapper process, or in the panel itself.
    // LXQt's panel runs its watcher in the panel itself.
    static const QStringList besideHosts = {
        QStringLiteral("xfce4-panel"),
        QStringLiteral("wrapper-2.0"),
        QStringLiteral("lxqt-panel"),
    };
    const QString name = program.section(QLatin1Char('/'), -1);
    if (labelHosts.contains(name)) {
        return {FigureStyle::label, true};
    }
    if (besideHosts.contains(name)) {
        return {FigureStyle::beside, false};
    }
    // Plasma's watcher lives in kded (5 or 6), its tray in plasmashell; both keep the default.
    return {FigureStyle::toolTip, false};
}

QString StatusNotifierItem::watcherProgram(const QDBusConnection& bus) {
    if (!bus.isConnected() || bus.interface() == nullptr) {
        return {};
    }
    const QDBusReply<uint> pid = bus.interface()->servicePid(QString::fromLatin1(watcherService));
    if (!pid.isValid() || pid.value() == 0) {
        return {};
    }
    QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid.value()));
    if (!commandLine.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray words = commandLine.read(4096);
    return QString::fromLocal8Bit(words.left(words.indexOf('\0'))).section(QLatin1Char('/'), -1);
}

QImage StatusNotifierItem::figureImage(const QImage& icon, const QString& figure, bool darkPanel,
                                       int height, int pixelSize) {
    height = std::clamp(height, 12, 256);
    const QColor ink = inkFor(darkPanel);
    const int iconWidth = icon.isNull() ? 0 : height;
    const QFont font =
        TrayFigure::font(pixelSize > 0 ? pixelSize : TrayFigure::naturalPixelSize(height));
    const QFontMetrics metrics(font);
    const int gap = figure.isEmpty() || iconWidth == 0 ? 0 : std::max(2, height / 5);
    const int textWidth = figure.isEmpty() ? 0 : metrics.horizontalAdvance(figure) + 1;
    QImage image(std::max(1, iconWidth + gap + textWidth), height,
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    if (iconWidth > 0) {
        painter.drawImage(0, 0, tinted(icon, ink, height));
    }
    if (!figure.isEmpty()) {
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font);
        painter.setPen(ink);
        painter.drawText(QRect(iconWidth + gap, 0, textWidth, height),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, figure);
    }
    return image;
}

bool StatusNotifierItem::show() {
    if (!serviceName_.isEmpty()) {
        return true;
    }
    if (!bus_.isConnected()) {
        return false;
    }
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                             .arg(QCoreApplication::applicationPid())
                             .arg(++counter);
    if (!bus_.registerService(name)) {
        return false;
    }
    if (!bus_.registerObject(QString::fromLatin1(itemPath), this,
                             QDBusConnection::ExportAdaptors)) {
        bus_.unregisterService(name);
        return false;
    }
    if (!menu_->exportAt(bus_, QString::fromLatin1(menuPath))) {
        bus_.unregisterObject(QString::fromLatin1(itemPath));
        bus_.unregisterService(name);
        return false;
    }
    serviceName_ = name;
    // A panel that starts later, restarts or is replaced forgets or never knew the item: follow
    // the watcher's owner and register with each new one.
    serviceWatcher_ = new QDBusServiceWatcher(QString::fromLatin1(watcherService), bus_,
                                              QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(serviceWatcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                watcherOwnerChanged(newOwner);
            });
    if (watcherAvailable(bus_)) {
        watcherOwnerChanged(
            bus_.interface()->serviceOwner(QString::fromLatin1(watcherService)).value());
    }
    return true;
}

void StatusNotifierItem::watcherOwnerChanged(const QString& newOwner) {
    if (newOwner.isEmpty()) {
        if (watcherPresent_) {
            watcherPresent_ = false;
            SystemLog(QStringLiteral("tray"))
                .write(SystemLogLevel::info, QStringLiteral("the item watcher left the bus"));
            Q_EMIT watcherPresenceChanged(false);
        }
        return;
    }
    const QString program = watcherProgramLookup_(bus_);
    setHostStyle(hostStyleFor(program));
    const FigureStyle figure = hostStyle_.figure;
    SystemLog(QStringLiteral("tray"))
        .write(SystemLogLevel::info,
               QStringLiteral("item watcher of %1: the figure goes %2")
                   .arg(program.isEmpty() ? QStringLiteral("an unknown program") : program,
                        figure == FigureStyle::label    ? QStringLiteral("in the label")
                        : figure == FigureStyle::beside ? QStringLiteral("beside the icon")
                                                        : QStringLiteral("in the tool tip")));
    registerWithWatcher();
    if (!watcherPresent_) {
        watcherPresent_ = true;
        Q_EMIT watcherPresenceChanged(true);
    }
}

void StatusNotifierItem::registerWithWatcher() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(watcherService), QString::fromLatin1(watcherPath),
        QString::fromLatin1(watcherService), QStringLiteral("RegisterStatusNotifierItem"));
    call << serviceName_;
    // Not awaited: the panel answers when it can, and start-up does not wait for it.
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher* done) {
        if (done->isError()) {
            SystemLog(QStringLiteral("tray"))
                .write(
                    SystemLogLevel::warning,
                    QStringLiteral("the item watcher refused the item: ") + done->error().name());
        }
        done->deleteLater();
    });
}

void StatusNotifierItem::setHostStyle(const HostStyle& style) {
    const HostStyle previous = std::exchange(hostStyle_, style);
    if (previous.clickShowsMenu != style.clickShowsMenu) {
        updateMenu();
    }
    if (previous.figure == style.figure) {
        return;
    }
    iconChanged();
    Q_EMIT adaptor_->XAyatanaNewLabel(adaptor_->label(), adaptor_->labelGuide());
    Q_EMIT figureStyleChanged(style.figure);
}

void StatusNotifierItem::setContent(const Content& content) {
    if (content == content_) {
        return;
    }
    const Content previous = std::exchange(content_, content);
    if (previous.icon != content_.icon) {
        iconChanged();
    }
    if (previous.accessibleName != content_.accessibleName) {
        Q_EMIT adaptor_->NewTitle();
    }
    if (previous.toolTip != content_.toolTip) {
        Q_EMIT adaptor_->NewToolTip();
    }
    if (adaptor_->drawsLabel() && previous.label != content_.label) {
        Q_EMIT adaptor_->XAyatanaNewLabel(adaptor_->label(), adaptor_->labelGuide());
    }
}

void StatusNotifierItem::setMenu(std::vector<MenuEntry> entries) {
    menuEntries_ = std::move(entries);
    updateMenu();
}

void StatusNotifierItem::updateMenu() {
    if (!hostStyle_.clickShowsMenu) {
        menu_->setEntries(menuEntries_);
        return;
    }
    // The host shows this menu where others ask for the popover: its first entry does what their
    // click does, at the place of the click that opened the menu (the pointer is on the entry
    // by the time it is chosen, below the bar).
    std::vector<MenuEntry> entries;
    entries.reserve(menuEntries_.size() + 1);
    entries.push_back({catalogText("tray.openPopover", "Open VembaKrolt"),
                       [this] { Q_EMIT activated(std::exchange(menuOpenedAt_, std::nullopt)); }});
    entries.insert(entries.end(), menuEntries_.cbegin(), menuEntries_.cend());
    menu_->setEntries(std::move(entries));
}

void StatusNotifierItem::menuAboutToShow() {
    menuOpenedAt_ = pointerPosition();
}

std::optional<QPoint> StatusNotifierItem::pointerPosition() {
    // Only an X11 display tells a program where the pointer is outside its own windows.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr ||
        QGuiApplication::platformName() != QLatin1String("xcb")) {
        return std::nullopt;
    }
    return QCursor::pos();
}

}  // namespace vk

#include "StatusNotifierItem.moc"
