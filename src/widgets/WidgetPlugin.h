#pragma once

#include <QDateTime>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QtPlugin>

#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace vk {

// The three sizes a desktop widget comes in.
enum class WidgetFamily { systemSmall, systemMedium, systemLarge };

// Every family, smallest first (the order galleries list them in).
inline constexpr WidgetFamily allWidgetFamilies[] = {
    WidgetFamily::systemSmall, WidgetFamily::systemMedium, WidgetFamily::systemLarge};

// "small", "medium", "large": the names the host stores and takes on its command line.
inline QString widgetFamilyName(WidgetFamily family) {
    switch (family) {
        case WidgetFamily::systemSmall:
            return QStringLiteral("small");
        case WidgetFamily::systemMedium:
            return QStringLiteral("medium");
        case WidgetFamily::systemLarge:
            return QStringLiteral("large");
    }
    return {};
}

inline std::optional<WidgetFamily> widgetFamilyFromName(const QString& name) {
    for (const WidgetFamily family : allWidgetFamilies) {
        if (widgetFamilyName(family) == name) {
            return family;
        }
    }
    return std::nullopt;
}

// The fixed size of a family on the desktop, in device-independent pixels.
inline QSize widgetFamilySize(WidgetFamily family) {
    switch (family) {
        case WidgetFamily::systemSmall:
            return {170, 170};
        case WidgetFamily::systemMedium:
            return {364, 170};
        case WidgetFamily::systemLarge:
            return {364, 382};
    }
    return {};
}

// What the host lists in its gallery: one widget of the plug-in.
struct WidgetDescriptor {
    QString kind;         // stable identifier, what the host stores
    QString displayName;  // gallery title
    QString description;  // gallery text
    QList<WidgetFamily> families;
};

// One moment of a widget's timeline. The host reads only the date; the content is the
// plug-in's own and goes back to it to be drawn.
class WidgetEntry {
public:
    virtual ~WidgetEntry() = default;
    // From when the entry is shown.
    virtual QDateTime date() const = 0;
    // A plain-text account of the content, one "name: value" per line, for the host's test
    // output.
    virtual QStringList describe() const = 0;
};

using WidgetEntryPointer = std::shared_ptr<const WidgetEntry>;

// The entries to show, in date order, and when to ask for the next timeline.
struct WidgetTimeline {
    std::vector<WidgetEntryPointer> entries;
    QDateTime reloadAfter;
};

// The interface a widget plug-in offers the host. Every call returns; none throws.
//
// `placeholder`, `snapshot` and `timeline` may be called from any thread, at the same time, and
// may block on reading files: the host calls them off its user-interface thread. `createView`
// runs on the user-interface thread only. An unknown kind gives a null entry or view.
class WidgetPlugin {
public:
    virtual ~WidgetPlugin() = default;

    // The widgets on offer, in gallery order.
    virtual QList<WidgetDescriptor> widgets() const = 0;
    // Sample content to show while the real content is being read; never reads stored data.
    virtual WidgetEntryPointer placeholder(const QString& kind) const = 0;
    // One entry dated now; `isPreview` asks for the gallery's sample content.
    virtual WidgetEntryPointer snapshot(const QString& kind, bool isPreview) const = 0;
    virtual WidgetTimeline timeline(const QString& kind) const = 0;
    // The widget's content for the entry, sized for the family (the caller gives it that size).
    virtual QWidget* createView(const QString& kind, WidgetFamily family,
                                const WidgetEntryPointer& entry, QWidget* parent) const = 0;
};

}  // namespace vk

#define VembaKroltWidgetPlugin_iid "app.vembakrolt.WidgetPlugin/1"
Q_DECLARE_INTERFACE(vk::WidgetPlugin, VembaKroltWidgetPlugin_iid)
