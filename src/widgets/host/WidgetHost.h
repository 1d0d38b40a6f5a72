#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>

#include "widgets/WidgetPlugin.h"
#include "widgets/host/PlacedWidgets.h"

namespace vk {

class DesktopWidgetWindow;

// Keeps the placed widgets on the desktop. Each kind's timeline is computed on a worker thread
// (reading the shared record may block on the file); its current entry is drawn into every
// window of that kind on this thread. A new timeline is asked for at the date the last one
// named, and shortly after the application asks for a reload: requests that arrive close
// together make one reload.
class WidgetHost : public QObject {
    Q_OBJECT

public:
    static constexpr int reloadDebounceMs = 1000;

    WidgetHost(WidgetPlugin& plugin, PlacedWidgets settings, QObject* parent = nullptr);
    ~WidgetHost() override;

    // Opens a window for every stored widget and computes their timelines.
    void start();

    // Places a new widget; the id of the placement, or empty for a kind or family the plug-in
    // does not offer.
    QString addWidget(const QString& kind, WidgetFamily family);
    // Where a new widget of `size` goes on `desktop`: the first spot, from the top-right corner
    // down and then leftwards, that keeps a gap to every rectangle in `taken`; when the desktop is
    // full, a step below and left of the last one taken, so that it never lands exactly on it.
    static QPoint freeSpot(const QRect& desktop, const QList<QRect>& taken, QSize size);
    void removeWidget(const QString& id);

    // The application published new figures: reload every timeline within about a second.
    void requestReload();
    // Reloads every timeline now.
    void reloadAllTimelines();

    WidgetPlugin& plugin() const { return plugin_; }
    QList<PlacedWidget> placed() const { return placed_; }
    QList<DesktopWidgetWindow*> windows() const;
    // When the kind's current timeline asks to be replaced; invalid before it has one.
    QDateTime nextReload(const QString& kind) const;
    bool reloadPending() const { return debounce_.isActive(); }

    // Prints every redraw's texts to standard output (the host's --verbose).
    void setVerbose(bool verbose) { verbose_ = verbose; }

Q_SIGNALS:
    void placedChanged();
    // A window of the placement drew a new entry.
    void viewUpdated(const QString& id);
    void galleryRequested();

private:
    struct KindTimeline;

    void openWindow(const PlacedWidget& widget);
    void computeTimeline(const QString& kind);
    void applyTimeline(const QString& kind, WidgetTimeline timeline);
    void showCurrentEntry(const QString& kind);
    void drawEntry(DesktopWidgetWindow* window, const WidgetEntryPointer& entry);
    void savePlaced();
    KindTimeline& timelineOf(const QString& kind);

    WidgetPlugin& plugin_;
    PlacedWidgets settings_;
    QList<PlacedWidget> placed_;
    QList<QPointer<DesktopWidgetWindow>> windows_;
    QHash<QString, std::shared_ptr<KindTimeline>> timelines_;
    QTimer debounce_;
    bool verbose_ = false;
};

}  // namespace vk
