#pragma once

#include <QElapsedTimer>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <functional>
#include <optional>

class QScreen;

namespace vk {

// The window of the tray popover: frameless, of the popover's size, placed at the tray item
// where the panel says it was clicked (else at the pointer), against the panel's edge, and gone
// as soon as it loses the focus. On X11 it is a popup, which the toolkit closes on any click
// outside it; elsewhere (a Wayland compositor places windows itself) it is a frameless tool window
// that hides when it is deactivated. It never counts as a main window for the taskbar entry.
//
// Its size is settled before it is placed, on every opening, and it is placed again whenever its
// size changes while it is open (a refresh that adds a section, a font or theme change): it never
// lies over the panel or past the screen's free area. It takes at most the room between the
// panel's edge and the far side of that area; content that needs more scrolls within it.
class TrayPopoverPanel final : public QWidget {
    Q_OBJECT

public:
    static constexpr auto identifier = "menu-bar-popover";

    // `makeContent` builds the popover inside the panel; `close` hides the panel.
    using ContentFactory = std::function<QWidget*(QWidget* panel, std::function<void()> close)>;

    // Where an opening happens: the click (where the panel said it was clicked, else the
    // pointer), the free area of the screen there (without the strips that panels reserve) and
    // the desktop's panel that was clicked (empty when unknown).
    struct Surroundings {
        QPoint click;
        QRect available;
        QRect desktopPanel;
        QScreen* screen = nullptr;
    };
    // Finds the surroundings of an opening at `anchor` (none: at the pointer); none when there is
    // no screen at all.
    using SurroundingsLookup = std::function<std::optional<Surroundings>(std::optional<QPoint>)>;

    explicit TrayPopoverPanel(ContentFactory makeContent, QWidget* parent = nullptr);

    // Shows the panel at the tray item, or hides it when it is on screen.
    void toggleAt(std::optional<QPoint> anchor);
    void showAt(std::optional<QPoint> anchor);

    // Where the popover may lie for a click at `anchor` on a screen whose free area is
    // `available`, the desktop's panel that was clicked covering `desktopPanel` (empty when
    // unknown): the part of the free area on the far side of the panel's edge (below a panel at
    // the top, above one at the bottom, beside one at the left or right). With the desktop's
    // panel unknown, the click and a few pixels around it stand for the panel.
    static QRect room(QPoint anchor, QRect available, QRect desktopPanel = {});

    // Where a panel of `size` goes in that room: flush against the panel's edge, centred on the
    // click along it, and pushed back inside the room, so never over the panel and always inside
    // the free area (a `size` larger than the room starts at its corner).
    static QPoint placement(QPoint anchor, QSize size, QRect available, QRect desktopPanel = {});

    // The desktop's panel at `point` on an X11 screen: the top-level window there when it is a
    // strip along the screen (not a window of this application); empty when there is none, or
    // the display is not X11.
    static QRect desktopPanelAt(QPoint point);

    // The surroundings on this desktop: the screen at the click, its free area, and the panel's
    // window where the panel said it was clicked.
    static std::optional<Surroundings> surroundingsAt(std::optional<QPoint> anchor);

    // Replaces the desktop lookup (tests place the popover on screens they describe).
    void setSurroundingsLookup(SurroundingsLookup lookup) { lookup_ = std::move(lookup); }

protected:
    bool event(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Settles the panel's size: the content fitted to the room of the current opening.
    void settleSize();
    // The content's size, within the room the panel may take (its maximum size).
    void takeContentSize();
    // Moves the panel to its place for the current opening at its current size.
    void place();

    QPointer<QWidget> content_;
    SurroundingsLookup lookup_ = &TrayPopoverPanel::surroundingsAt;
    // The surroundings of the last opening; none before the first one.
    std::optional<Surroundings> surroundings_;
    // A click on the tray item while the popup is open first closes it (the click lands outside);
    // the activation that follows must not open it again at once.
    QElapsedTimer sinceHidden_;
};

}  // namespace vk
