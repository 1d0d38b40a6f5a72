/*
 * Exports a tray item on D-Bus and announces it to the panel's watcher. The item holds the
 * content, and a child adaptor turns that content into the properties, signals and slots the panel
 * sees. setContent() stores new content and then signals what changed, on which the panel reads
 * the properties again; clicks travel the other way, through the adaptor's slots into the item's
 * activated signal. A non-empty serviceName_ marks the item as exported, and both show() and the
 * destructor go by it.
 */
#include "platform/StatusNotifierItem.h"

#include "platform/SystemLog.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QtEndian>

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

// These declarations must stand at global scope and after the complete types, which is why the
// namespace closes and opens again around them.
Q_DECLARE_METATYPE(vk::StatusNotifierImage)
Q_DECLARE_METATYPE(vk::StatusNotifierToolTip)

namespace vk {

// The order of the fields is the wire format, here (iiay); the reader below must take them in the
// same order.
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

// On the wire this is (sa(iiay)ss), so the image operators above are used for the nested list.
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

// Qt can marshal these types only once they are registered, so the constructor calls this before
// anything is exported. The static initializer makes later items skip the work. The list type
// needs its own registration beside its element.
void registerTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<StatusNotifierImage>();
        qDBusRegisterMetaType<QList<StatusNotifierImage>>();
        qDBusRegisterMetaType<StatusNotifierToolTip>();
        return true;
    }();
    (void)registered;
}

// Packs the icon into a list of one image, or an empty list for a null icon. Each pixel is written
// as A, R, G, B whatever the machine's byte order: 0xFF112233 becomes the bytes FF 11 22 33.
QList<StatusNotifierImage> imagesOf(const QImage& icon) {
    if (icon.isNull()) {
        return {};
    }
    const QImage argb = icon.convertToFormat(QImage::Format_ARGB32);
    StatusNotifierImage image;
    image.width = argb.width();
    image.height = argb.height();
    // Four bytes a pixel, so 22 x 22 takes 1936 bytes. The cast comes first so that the product is
    // computed in qsizetype and not in int.
    image.pixels.resize(static_cast<qsizetype>(argb.width()) * argb.height() * 4);
    auto* out = reinterpret_cast<quint32*>(image.pixels.data());
    for (int y = 0; y < argb.height(); ++y) {
        // Rows are fetched one at a time because an image may pad its rows, while the output must
        // have no gaps.
        const auto* line = reinterpret_cast<const quint32*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            *out++ = qToBigEndian(line[x]);
        }
    }
    return {image};
}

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
    Q_PROPERTY(QString IconName READ emptyText)
    Q_PROPERTY(QList<vk::StatusNotifierImage> IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ emptyText)
    Q_PROPERTY(QString AttentionIconName READ emptyText)
    Q_PROPERTY(vk::StatusNotifierToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(QString XAyatanaLabel READ label)
    Q_PROPERTY(QString XAyatanaLabelGuide READ labelGuide)

public:
    // The item is the adaptor's parent: this is how ExportAdaptors finds the adaptor, and it ties
    // the adaptor's lifetime to the item, so item_ needs no null check.
    explicit StatusNotifierItemAdaptor(StatusNotifierItem* item)
        : QDBusAbstractAdaptor(item), item_(item) {}

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return item_->id_; }
    // Falls back to a fixed name, so the panel has a title even before any content is set.
    QString title() const {
        return item_->content_.accessibleName.isEmpty() ? QStringLiteral("VembaKrolt")
                                                        : item_->content_.accessibleName;
    }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString emptyText() const { return {}; }
    QList<StatusNotifierImage> iconPixmap() const { return imagesOf(item_->content_.icon); }
    StatusNotifierToolTip toolTip() const {
        StatusNotifierToolTip toolTip;
        toolTip.title = item_->content_.toolTip;
        return toolTip;
    }
    bool itemIsMenu() const { return false; }
    // An object path cannot be an empty string on D-Bus, so having no menu is expressed by a path
    // too.
    QDBusObjectPath menu() const { return QDBusObjectPath(QStringLiteral("/NO_DBUSMENU")); }
    // A label that is not set reads as empty text, since the property has no way to say "none".
    QString label() const { return item_->content_.label.value_or(QString()); }
    // The widest text the label is expected to hold, so the panel keeps its width steady.
    QString labelGuide() const { return QStringLiteral("$000,000.00"); }

public Q_SLOTS:
    // Activate, SecondaryActivate and ContextMenu all end in the same signal, so the receiver
    // cannot tell which button was used.
    void Activate(int x, int y) { Q_EMIT item_->activated(positionOf(x, y)); }
    void SecondaryActivate(int x, int y) { Q_EMIT item_->activated(positionOf(x, y)); }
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
        // Only both zeros count as unknown: (0, 5) is still passed on as a point, while a real
        // click at the very corner is reported without a position.
        if (x == 0 && y == 0) {
            return std::nullopt;
        }
        return QPoint(x, y);
    }

    StatusNotifierItem* item_;
};

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, QString id, QObject* parent)
    : StatusItem(parent), bus_(std::move(bus)), id_(std::move(id)) {
    registerTypes();
    adaptor_ = new StatusNotifierItemAdaptor(this);
}

// Only an item that was shown has a name and an object to withdraw; a failed show() has already
// cleaned up after itself.
StatusNotifierItem::~StatusNotifierItem() {
    if (!serviceName_.isEmpty()) {
        bus_.unregisterObject(QString::fromLatin1(itemPath));
        bus_.unregisterService(serviceName_);
    }
}

bool StatusNotifierItem::watcherAvailable(const QDBusConnection& bus) {
    if (!bus.isConnected() || bus.interface() == nullptr) {
        return false;
    }
    // This asks the bus daemon and waits for its reply. A failed call yields a default value,
    // false, and so counts as no watcher.
    return bus.interface()->isServiceRegistered(QString::fromLatin1(watcherService)).value();
}

// Takes the name, then exports the object, then tells the watcher, so that a panel reacting to the
// announcement finds the object in place. Calling it again after success does nothing, which also
// keeps the service watcher below single; after a failure it may be tried again.
bool StatusNotifierItem::show() {
    if (!serviceName_.isEmpty()) {
        return true;
    }
    if (!watcherAvailable(bus_)) {
        return false;
    }
    // The counter sets apart several items of one process: process 4242 gets names ending in
    // -4242-1, then -4242-2. A failed attempt uses up a number as well.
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
    // Set only once both registrations hold, and before registerWithWatcher(), which sends this
    // name.
    serviceName_ = name;
    registerWithWatcher();
    // A panel that restarts forgets its items: register again when the watcher comes back.
    auto* watcher = new QDBusServiceWatcher(QString::fromLatin1(watcherService), bus_,
                                            QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this,
            [this] { registerWithWatcher(); });
    return true;
}

// True means only that the call was sent; a refusal arrives later and is just logged, leaving the
// item exported for the next watcher.
bool StatusNotifierItem::registerWithWatcher() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(watcherService), QString::fromLatin1(watcherPath),
        QString::fromLatin1(watcherService), QStringLiteral("RegisterStatusNotifierItem"));
    call << serviceName_;
    // Not awaited: the panel answers when it can, and start-up does not wait for it.
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher* done) {
        if (done->isError()) {
            SystemLog(QStringLiteral("tray"))
                .write(SystemLogLevel::warning,
                       QStringLiteral("the item watcher refused the item: ") +
                           done->error().name());
        }
        done->deleteLater();
    });
    return true;
}

// Equal content sends nothing, so callers may set it as often as they like without making the
// panel redraw.
void StatusNotifierItem::setContent(const Content& content) {
    if (content == content_) {
        return;
    }
    // The new content must be in place before any signal goes out, because the adaptor's getters,
    // label() among them, read content_.
    const Content previous = std::exchange(content_, content);
    if (previous.icon != content_.icon) {
        Q_EMIT adaptor_->NewIcon();
    }
    if (previous.accessibleName != content_.accessibleName) {
        Q_EMIT adaptor_->NewTitle();
    }
    if (previous.toolTip != content_.toolTip) {
        Q_EMIT adaptor_->NewToolTip();
    }
    if (previous.label != content_.label) {
        // Unlike the other signals, this one carries the new values itself. Going from no label to
        // an empty one also counts as a change and sends empty text.
        Q_EMIT adaptor_->XAyatanaNewLabel(adaptor_->label(), adaptor_->labelGuide());
    }
}

}  // namespace vk

#include "StatusNotifierItem.moc"
