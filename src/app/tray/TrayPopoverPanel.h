#pragma once

#include <QElapsedTimer>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <functional>
#include <optional>

namespace vk {

// The window of the tray popover: frameless, of the popover's size, placed at the tray item
// where the panel says it was clicked (else at the pointer), against the panel's edge, and gone
// as soon as it loses the focus. On X11 it is a popup, which the toolkit closes on any click
// outside it; elsewhere (a Wayland compositor places windows itself) it is a frameless tool window
// that hides when it is deactivated. It never counts as a main window for the taskbar entry.
class TrayPopoverPanel final : public QWidget {
    Q_OBJECT

public:
    static constexpr auto identifier = "menu-bar-popover";

    // `makeContent` builds the popover inside the panel; `close` hides the panel.
    using ContentFactory = std::function<QWidget*(QWidget* panel, std::function<void()> close)>;

    explicit TrayPopoverPanel(ContentFactory makeContent, QWidget* parent = nullptr);

    // Shows the panel at the tray item, or hides it when it is on screen.
    void toggleAt(std::optional<QPoint> anchor);
    void showAt(std::optional<QPoint> anchor);

    // Where a panel of `size` goes for a click at `anchor` on a screen whose free area is
    // `available`, the desktop's panel that was clicked covering `desktopPanel` (empty when
    // unknown): against the panel's edge (below a panel at the top, above one at the bottom,
    // beside one at the left or right), centred on the click along it, never over the panel and
    // always inside the free area. With the desktop's panel unknown, a few pixels from the click.
    static QPoint placement(QPoint anchor, QSize size, QRect available, QRect desktopPanel = {});

    // The desktop's panel at `point` on an X11 screen: the top-level window there when it is a
    // strip along the screen (not a window of this application); empty when there is none, or
    // the display is not X11.
    static QRect desktopPanelAt(QPoint point);

protected:
    bool event(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // A click on the tray item while the popup is open first closes it (the click lands outside);
    // the activation that follows must not open it again at once.
    QElapsedTimer sinceHidden_;
};

}  // namespace vk
