#pragma once

#include "reporting/UnifiedActivity.h"

#include <QString>

#include <QWidget>
#include <set>

#include <vector>

class QComboBox;
class QFrame;
class QToolButton;
class QVBoxLayout;

namespace vk::ui {

class MenuBarPopoverView;
class RedrawCoalescer;

// The five newest payments and subscription events of both providers, narrowed to one provider
// on request, with a refresh and the way to the dashboard's full activity. Stripe refunds are
// left to the dashboard.
class PopoverActivitySection final : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowLimit = 5;

    PopoverActivitySection(MenuBarPopoverView& popover, QWidget* parent = nullptr);

    // The rows shown, newest first: at most five.
    std::vector<UnifiedActivity> rows() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void redraw();
    QFrame* activityList(const std::vector<UnifiedActivity>& shown);
    void refresh();

    MenuBarPopoverView& popover_;
    QToolButton* refresh_;
    QComboBox* filter_;
    QVBoxLayout* content_;
    RedrawCoalescer* redraw_;
    bool observedAllProjects_ = false;
    std::set<QString> observedIncluded_;
};

}  // namespace vk::ui
