/*
 * Turns the list of placed widgets into one compact JSON text and back, under a single key of the
 * settings it holds. No list is kept in between: load() parses the stored text afresh, and save()
 * replaces the whole list, so a caller that changes one widget must pass the others too.
 */
#include "widgets/host/PlacedWidgets.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "platform/UserDefaults.h"

namespace vk {

PlacedWidgets::PlacedWidgets(std::shared_ptr<UserDefaults> settings)
    : settings_(std::move(settings)) {}

PlacedWidgets PlacedWidgets::standard() {
    return PlacedWidgets(UserDefaults::suite(QStringLiteral("vembakrolt-widget-host")));
}

QList<PlacedWidget> PlacedWidgets::load() const {
    QList<PlacedWidget> widgets;
    const std::optional<QString> text = settings_->stored(preference::placedWidgets);
    if (!text) {
        return widgets;
    }
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8());
    // Text that is not a JSON array gives an empty array here, so it loads as no widgets, just
    // like a missing key.
    for (const QJsonValue value : document.array()) {
        const QJsonObject object = value.toObject();
        const std::optional<WidgetFamily> family =
            widgetFamilyFromName(object.value(QLatin1String("family")).toString());
        PlacedWidget widget;
        widget.id = object.value(QLatin1String("id")).toString();
        widget.kind = object.value(QLatin1String("kind")).toString();
        // An element that is not an object reads as empty strings and is dropped here too.
        if (widget.id.isEmpty() || widget.kind.isEmpty() || !family) {
            continue;
        }
        widget.family = *family;
        const QJsonValue x = object.value(QLatin1String("x"));
        const QJsonValue y = object.value(QLatin1String("y"));
        // With only one of the two numbers the position stays unset. A fraction does not convert:
        // toInt() turns 12.5 into 0.
        if (x.isDouble() && y.isDouble()) {
            widget.position = QPoint(x.toInt(), y.toInt());
        }
        widgets.append(widget);
    }
    return widgets;
}

bool PlacedWidgets::save(const QList<PlacedWidget>& widgets) const {
    QJsonArray array;
    for (const PlacedWidget& widget : widgets) {
        QJsonObject object{
            {QStringLiteral("id"), widget.id},
            {QStringLiteral("kind"), widget.kind},
            {QStringLiteral("family"), widgetFamilyName(widget.family)},
        };
        // Leaving both keys out is what load() reads back as no position, as opposed to a widget
        // at 0, 0.
        if (widget.position) {
            object.insert(QStringLiteral("x"), widget.position->x());
            object.insert(QStringLiteral("y"), widget.position->y());
        }
        array.append(object);
    }
    return settings_->set(preference::placedWidgets,
                          QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
}

}  // namespace vk
