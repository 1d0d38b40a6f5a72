/*
 * Works out whether the desktop wants a light or dark appearance and announces when that changes.
 * The constructor decides from the toolkit and the palette alone; start() then adds the settings
 * portal, whose first answer and later change signals both arrive through takePortalValue().
 * Toolkit and portal changes meet in update(), which decides again and emits only when the result
 * differs.
 */
#include "platform/AppearanceMonitor.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QStyleHints>

namespace vk {

namespace {

constexpr auto appearanceGroup = "org.freedesktop.appearance";
constexpr auto colorSchemeKey = "color-scheme";

// The portal wraps the value in one variant ("Read") or two (older portals): unwrap them all.
QVariant unwrap(QVariant value) {
    // Unwraps at most four nested variants. The exact type is compared as well, because
    // canConvert() also accepts types that merely convert to a variant.
    for (int depth = 0; depth < 4 && value.canConvert<QDBusVariant>(); ++depth) {
        if (value.userType() != qMetaTypeId<QDBusVariant>()) {
            break;
        }
        value = value.value<QDBusVariant>().variant();
    }
    // A value that QtDBus has not demarshalled yet arrives as a QDBusArgument; a variant inside it
    // is extracted and unwrapped in turn.
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        if (argument.currentType() == QDBusArgument::VariantType) {
            QDBusVariant inner;
            argument >> inner;
            return unwrap(inner.variant());
        }
    }
    return value;
}

// Accepts 0, 1 and 2, the values of Preference. A 3, or something that is not a number, gives no
// preference.
std::optional<AppearanceMonitor::Preference> preferenceFrom(const QVariant& raw) {
    const QVariant value = unwrap(raw);
    bool ok = false;
    const uint number = value.toUInt(&ok);
    if (!ok || number > 2) {
        return std::nullopt;
    }
    return static_cast<AppearanceMonitor::Preference>(number);
}

}  // namespace

// An absent preference and Preference::none both fall through to the palette. A window lightness
// of 0.2 with text at 0.9 is dark; 0.4 with text at 0.1 is light, since the window must also be
// darker than its text.
Appearance AppearanceMonitor::decide(std::optional<Preference> preference,
                                     const QPalette& desktopPalette) {
    if (preference == Preference::dark) {
        return Appearance::dark;
    }
    if (preference == Preference::light) {
        return Appearance::light;
    }
    // No stated preference: a dark desktop theme shows in its window colour (GTK and Qt themes
    // alike reach the palette), darker than its text.
    const QColor window = desktopPalette.color(QPalette::Active, QPalette::Window);
    const QColor text = desktopPalette.color(QPalette::Active, QPalette::WindowText);
    return window.lightnessF() < 0.5 && window.lightnessF() < text.lightnessF() ? Appearance::dark
                                                                                : Appearance::light;
}

// decide() reads desktopPalette_ while the members are being initialized, so that member must stay
// declared before appearance_. A QGuiApplication has to exist by now for the style hints.
AppearanceMonitor::AppearanceMonitor(QDBusConnection bus, QPalette desktopPalette, QObject* parent)
    : QObject(parent),
      bus_(std::move(bus)),
      desktopPalette_(std::move(desktopPalette)),
      appearance_(decide(toolkitPreference(), desktopPalette_)) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this,
            [this] { update(); });
#endif
}

// Before Qt 6.5 this is always empty, which leaves the decision to the portal and the palette.
std::optional<AppearanceMonitor::Preference> AppearanceMonitor::toolkitPreference() const {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    switch (QGuiApplication::styleHints()->colorScheme()) {
        case Qt::ColorScheme::Dark:
            return Preference::dark;
        case Qt::ColorScheme::Light:
            return Preference::light;
        case Qt::ColorScheme::Unknown:
            break;
    }
#endif
    return std::nullopt;
}

// Without a bus connection nothing is subscribed, and the toolkit and palette go on deciding.
void AppearanceMonitor::start() {
    if (!bus_.isConnected()) {
        return;
    }
    const QString service = QString::fromLatin1(portalService);
    const QString path = QString::fromLatin1(portalPath);
    const QString interface = QString::fromLatin1(settingsInterface);
    // The bus finds the slot's parameter types by name: the variant type must be known by then.
    qRegisterMetaType<QDBusVariant>();
    // Subscribes before it reads, so a change made while the read is in flight is not missed.
    bus_.connect(service, path, interface, QStringLiteral("SettingChanged"), this,
                 SLOT(onSettingChanged(QString, QString, QDBusVariant)));

    QDBusMessage read =
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Read"));
    read << QString::fromLatin1(appearanceGroup) << QString::fromLatin1(colorSchemeKey);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusMessage reply = call->reply();
                // An error reply or an empty one leaves the portal preference as it was.
                if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                    takePortalValue(reply.arguments().constFirst());
                }
            });
}

void AppearanceMonitor::onSettingChanged(const QString& group, const QString& key,
                                         const QDBusVariant& value) {
    // The signal covers every setting of the portal, so those other than the colour scheme are
    // dropped.
    if (group != QLatin1String(appearanceGroup) || key != QLatin1String(colorSchemeKey)) {
        return;
    }
    takePortalValue(value.variant());
}

void AppearanceMonitor::takePortalValue(const QVariant& value) {
    // A value the portal does not define is no preference, not a reason to keep a stale one.
    portalPreference_ = preferenceFrom(value);
    update();
}

void AppearanceMonitor::update() {
    std::optional<Preference> preference = toolkitPreference();
    // The portal counts only while the toolkit states nothing.
    if (!preference || *preference == Preference::none) {
        preference = portalPreference_;
    }
    const Appearance next = decide(preference, desktopPalette_);
    if (next == appearance_) {
        return;
    }
    // Stored before the signal, so a slot that calls appearance() already gets the new value.
    appearance_ = next;
    Q_EMIT appearanceChanged(next);
}

}  // namespace vk
