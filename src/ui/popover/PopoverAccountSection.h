#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace vk::ui {

class MenuBarPopoverView;
class ElidedLabel;
class RedrawCoalescer;
class SymbolLabel;

// Who is signed in, and the way to the dashboard's account screen.
class PopoverAccountSection final : public QWidget {
    Q_OBJECT
public:
    PopoverAccountSection(MenuBarPopoverView& popover, QWidget* parent = nullptr);

private:
    void redraw();

    MenuBarPopoverView& popover_;
    QWidget* signedIn_;
    ElidedLabel* email_;
    QLabel* signedOut_;
    QPushButton* button_;
    RedrawCoalescer* redraw_;
};

}  // namespace vk::ui
