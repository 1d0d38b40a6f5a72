/*
 * Keeps three collections in step: the stored placements, their desktop windows, and one timeline
 * state per kind, shared by the windows of that kind. A reload goes from computeTimeline(), which
 * runs the plug-in on a pool thread, back to applyTimeline() on the host's thread, then to
 * showCurrentEntry(), which picks an entry by date and has drawEntry() give each matching window a
 * new view. Timers feed the same path: a debounce for outside requests, and per kind a reload date
 * and the next entry's date. Changes to placements are saved as they happen.
 */
#include "widgets/host/WidgetHost.h"

#include <QGuiApplication>
#include <QScreen>

#include <QFutureWatcher>
#include <QLabel>
#include <QTextStream>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "widgets/host/DesktopWidgetWindow.h"

namespace vk {

namespace {

// QTimer counts in int milliseconds; a later date is looked at again after this long.
constexpr qint64 longestWaitMs = 24LL * 3600 * 1000;

// Lists the non-empty labels of a view as "objectName: text" for the verbose output. It tests
// isHidden() and not isVisible(), because openWindow() draws before the window is shown, when no
// label is visible yet.
QStringList viewTexts(const QWidget* view) {
    QStringList lines;
    if (view == nullptr) {
        return lines;
    }
    for (const QLabel* label : view->findChildren<QLabel*>()) {
        if (!label->text().isEmpty() && !label->isHidden()) {
            lines.append(label->objectName() + QStringLiteral(": ") + label->text());
        }
    }
    return lines;
}

}  // namespace

// The state of one kind, made on first use by timelineOf() and reached only from the host's
// thread. running is non-null exactly while a computation is under way, which limits each kind to
// one at a time.
struct WidgetHost::KindTimeline {
    QPointer<QFutureWatcher<WidgetTimeline>> running;
    bool again = false;  // a reload was asked for while one was running
    WidgetTimeline timeline;
    // The entry chosen last. It outlives an empty timeline, so a window opened later still has
    // real content to start with.
    WidgetEntryPointer current;
    QTimer reload;     // the timeline's own reload date
    QTimer nextEntry;  // the next entry's date, when the timeline holds several
};

WidgetHost::WidgetHost(WidgetPlugin& plugin, PlacedWidgets settings, QObject* parent)
    : QObject(parent), plugin_(plugin), settings_(std::move(settings)) {
    debounce_.setSingleShot(true);
    debounce_.setInterval(reloadDebounceMs);
    connect(&debounce_, &QTimer::timeout, this, &WidgetHost::reloadAllTimelines);
}

WidgetHost::~WidgetHost() {
    // The windows are created without a parent, so they are deleted here. A QPointer whose window
    // is already gone gives null, which delete accepts.
    for (const QPointer<DesktopWidgetWindow>& window : windows_) {
        delete window.data();
    }
}

// Meant to be called once: it appends to placed_ and opens windows without clearing what is there.
// Windows open before the reload, so they show placeholder content while the timelines are
// computed.
void WidgetHost::start() {
    const QList<WidgetDescriptor> offered = plugin_.widgets();
    for (const PlacedWidget& widget : settings_.load()) {
        // A kind or family the plug-in no longer offers stays stored but is not shown.
        const auto found =
            std::find_if(offered.begin(), offered.end(),
                         [&](const WidgetDescriptor& d) { return d.kind == widget.kind; });
        placed_.append(widget);
        if (found != offered.end() && found->families.contains(widget.family)) {
            openWindow(widget);
        }
    }
    reloadAllTimelines();
}

// Returns the new id, or an empty string with nothing changed when the plug-in does not offer this
// kind in this family.
QString WidgetHost::addWidget(const QString& kind, WidgetFamily family) {
    const QList<WidgetDescriptor> offered = plugin_.widgets();
    const auto found = std::find_if(offered.begin(), offered.end(),
                                    [&](const WidgetDescriptor& d) { return d.kind == kind; });
    if (found == offered.end() || !found->families.contains(family)) {
        return {};
    }
    PlacedWidget widget;
    widget.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    widget.kind = kind;
    widget.family = family;
    // A new widget gets a spot of its own, rather than wherever the window manager drops new
    // windows (for every widget, the same place).
    QList<QRect> taken;
    // The frame geometry of the live windows is used rather than the stored positions, which may
    // be unset.
    for (const QPointer<DesktopWidgetWindow>& window : windows_) {
        if (window) {
            taken.append(window->frameGeometry());
        }
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        widget.position = freeSpot(screen->availableGeometry(), taken, widgetFamilySize(family));
    }
    placed_.append(widget);
    savePlaced();
    openWindow(widget);
    computeTimeline(kind);
    Q_EMIT placedChanged();
    return widget.id;
}

// Tries columns from right to left and, in each, rows from top to bottom. On a 1920 by 1080
// desktop at 0, 0 a first 170 by 170 widget lands at x = 1920 - 16 - 170 = 1734, y = 16. For a
// second one the rows are 16 and 202; the first overlaps, so it goes to 1734, 202, directly below.
QPoint WidgetHost::freeSpot(const QRect& desktop, const QList<QRect>& taken, QSize size) {
    constexpr int gap = 16;
    const auto isFree = [&](const QRect& spot) {
        // Growing the spot by 15 pixels on each side, one less than the gap, lets candidates
        // placed exactly one gap from a neighbour count as free.
        const QRect spaced = spot.adjusted(-gap + 1, -gap + 1, gap - 1, gap - 1);
        return std::none_of(taken.begin(), taken.end(),
                            [&](const QRect& other) { return spaced.intersects(other); });
    };
    // Candidate columns and rows: the desktop's edge, and a gap past each widget already there,
    // so that widgets line up edge to edge.
    std::vector<int> columns{desktop.right() + 1 - gap - size.width()};
    // The + 1 here and in the columns is there because QRect's right() and bottom() name the last
    // pixel inside, not the edge after it.
    std::vector<int> rows{desktop.top() + gap};
    for (const QRect& other : taken) {
        columns.push_back(other.left() - gap - size.width());
        rows.push_back(other.bottom() + 1 + gap);
    }
    std::sort(columns.begin(), columns.end(), std::greater<>());
    std::sort(rows.begin(), rows.end());
    for (const int x : columns) {
        for (const int y : rows) {
            const QRect spot(QPoint(x, y), size);
            if (desktop.contains(spot) && isFree(spot)) {
                return spot.topLeft();
            }
        }
    }
    // No candidate fits: step 32 pixels left and down from the last widget, so 1000, 500 gives
    // 968, 532, and overlap is accepted. If that leaves the desktop, the top right corner is used.
    const QPoint corner(desktop.right() + 1 - gap - size.width(), desktop.top() + gap);
    if (taken.isEmpty()) {
        return corner;
    }
    const QPoint last = taken.last().topLeft();
    const QPoint cascaded = last + QPoint(-2 * gap, 2 * gap);
    return desktop.contains(QRect(cascaded, size)) ? cascaded : corner;
}

// An unknown id changes nothing and emits nothing. This can be called from the window's own
// removeRequested signal, so the window is hidden now and deleted later; it therefore still exists
// when the removal from windows_ below reads its id.
void WidgetHost::removeWidget(const QString& id) {
    const auto before = placed_.size();
    placed_.removeIf([&](const PlacedWidget& widget) { return widget.id == id; });
    if (placed_.size() == before) {
        return;
    }
    for (const QPointer<DesktopWidgetWindow>& window : windows_) {
        if (window && window->placed().id == id) {
            window->hide();
            window->deleteLater();
        }
    }
    windows_.removeIf([&](const QPointer<DesktopWidgetWindow>& window) {
        return !window || window->placed().id == id;
    });
    savePlaced();
    Q_EMIT placedChanged();
}

void WidgetHost::requestReload() {
    // The first request of a burst starts the wait; later ones ride along, so a steady stream of
    // requests cannot postpone the reload indefinitely.
    if (!debounce_.isActive()) {
        debounce_.start();
    }
}

void WidgetHost::reloadAllTimelines() {
    // A direct call also covers a waiting request, which would otherwise repeat the whole reload
    // shortly after.
    debounce_.stop();
    QStringList kinds;
    for (const PlacedWidget& widget : placed_) {
        // Each kind is taken once: a second computeTimeline() for it would find the first running
        // and queue another run.
        if (!kinds.contains(widget.kind)) {
            kinds.append(widget.kind);
        }
    }
    for (const QString& kind : kinds) {
        computeTimeline(kind);
    }
}

QList<DesktopWidgetWindow*> WidgetHost::windows() const {
    QList<DesktopWidgetWindow*> list;
    for (const QPointer<DesktopWidgetWindow>& window : windows_) {
        if (window) {
            list.append(window.data());
        }
    }
    return list;
}

// An invalid date means that no timeline with entries has arrived for this kind, or that the
// timeline itself sets no reload date.
QDateTime WidgetHost::nextReload(const QString& kind) const {
    const auto found = timelines_.find(kind);
    if (found == timelines_.end() || (*found)->timeline.entries.empty()) {
        return {};
    }
    return (*found)->timeline.reloadAfter;
}

// The state is held by pointer, so the returned reference stays good when other kinds are added to
// the map.
WidgetHost::KindTimeline& WidgetHost::timelineOf(const QString& kind) {
    auto found = timelines_.find(kind);
    if (found == timelines_.end()) {
        auto state = std::make_shared<KindTimeline>();
        state->reload.setSingleShot(true);
        state->nextEntry.setSingleShot(true);
        connect(&state->reload, &QTimer::timeout, this, [this, kind] { computeTimeline(kind); });
        connect(&state->nextEntry, &QTimer::timeout, this,
                [this, kind] { showCurrentEntry(kind); });
        found = timelines_.insert(kind, state);
    }
    return **found;
}

void WidgetHost::openWindow(const PlacedWidget& widget) {
    auto* window = new DesktopWidgetWindow(widget);
    connect(window, &DesktopWidgetWindow::removeRequested, this, &WidgetHost::removeWidget);
    connect(window, &DesktopWidgetWindow::galleryRequested, this, &WidgetHost::galleryRequested);
    // Copies the new position into placed_, the list that gets saved; without this a moved widget
    // would return to its old place at the next start.
    connect(window, &DesktopWidgetWindow::moved, this, [this](const QString& id, QPoint position) {
        for (PlacedWidget& placed : placed_) {
            if (placed.id == id) {
                placed.position = position;
            }
        }
        savePlaced();
    });
    windows_.append(window);
    // Until the first timeline arrives, the sample content stands in.
    const KindTimeline& state = timelineOf(widget.kind);
    drawEntry(window, state.current ? state.current : plugin_.placeholder(widget.kind));
    window->show();
}

// Starts a computation for the kind, or notes that one more is wanted. Any number of calls during
// a run lead to just one further run, which applyTimeline() starts.
void WidgetHost::computeTimeline(const QString& kind) {
    KindTimeline& state = timelineOf(kind);
    if (state.running) {
        state.again = true;
        return;
    }
    // The old reload date is void from here on; applyTimeline() sets the timer again from the new
    // timeline.
    state.reload.stop();
    auto* watcher = new QFutureWatcher<WidgetTimeline>(this);
    state.running = watcher;
    connect(watcher, &QFutureWatcher<WidgetTimeline>::finished, this, [this, watcher, kind] {
        watcher->deleteLater();
        applyTimeline(kind, watcher->result());
    });
    WidgetPlugin* plugin = &plugin_;
    // The plug-in's timeline() runs on a pool thread, at the same time as runs for other kinds and
    // as calls such as createView() on the host's thread, so it must cope with that. The finished
    // signal is connected before the future is set, so a quick result is not missed.
    watcher->setFuture(QtConcurrent::run([plugin, kind] { return plugin->timeline(kind); }));
}

void WidgetHost::applyTimeline(const QString& kind, WidgetTimeline timeline) {
    KindTimeline& state = timelineOf(kind);
    // Cleared before the possible restart below, which would otherwise take this finished run for
    // one still going and only set again.
    state.running = nullptr;
    state.timeline = std::move(timeline);
    // This result was overtaken by a newer request: it is stored but not drawn, and no timer
    // starts until the next run ends.
    if (state.again) {
        state.again = false;
        computeTimeline(kind);
        return;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (state.timeline.reloadAfter.isValid()) {
        // A date already past gives 0, a reload on the next pass of the event loop. One three days
        // off gives 24 hours, after which the timeline is computed anew rather than waited for
        // further.
        const qint64 wait =
            std::clamp(now.msecsTo(state.timeline.reloadAfter), qint64{0}, longestWaitMs);
        state.reload.start(std::chrono::milliseconds(wait));
    }
    showCurrentEntry(kind);
}

// Relies on the entries being in ascending date order. With entries at 9:00, 12:00 and 15:00, at
// 13:00 it shows the 12:00 one and sets the timer for two hours; at 8:00 it shows the 9:00 one
// already and waits for 12:00. When the timer fires it runs again and picks afresh, so a wait cut
// to 24 hours simply starts another.
void WidgetHost::showCurrentEntry(const QString& kind) {
    KindTimeline& state = timelineOf(kind);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The newest entry whose date has come; the first one if none has yet.
    WidgetEntryPointer current;
    QDateTime next;
    for (const WidgetEntryPointer& entry : state.timeline.entries) {
        if (!entry) {
            continue;
        }
        if (!current || entry->date() <= now) {
            current = entry;
        } else if (!next.isValid()) {
            next = entry->date();
        }
    }
    state.nextEntry.stop();
    if (next.isValid()) {
        state.nextEntry.start(
            std::chrono::milliseconds(std::clamp(now.msecsTo(next), qint64{0}, longestWaitMs)));
    }
    // Without entries the windows keep what they show, and the entry timer stays stopped.
    if (!current) {
        return;
    }
    state.current = current;
    for (const QPointer<DesktopWidgetWindow>& window : windows_) {
        if (window && window->placed().kind == kind) {
            drawEntry(window, current);
        }
    }
}

// Builds a new view of the entry for this window's kind and family and hands it over. A null
// entry, such as a missing placeholder, leaves the window as it is and emits no viewUpdated.
void WidgetHost::drawEntry(DesktopWidgetWindow* window, const WidgetEntryPointer& entry) {
    if (!entry) {
        return;
    }
    const PlacedWidget& placed = window->placed();
    window->setView(plugin_.createView(placed.kind, placed.family, entry, window));
    if (verbose_) {
        QTextStream out(stdout);
        out << "drawn " << placed.id << ' ' << placed.kind << ' ' << widgetFamilyName(placed.family)
            << '\n';
        for (const QString& line : viewTexts(window->view())) {
            out << "  " << line << '\n';
        }
        out.flush();
    }
    Q_EMIT viewUpdated(placed.id);
}

void WidgetHost::savePlaced() {
    settings_.save(placed_);
}

}  // namespace vk
