#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

class QWidget;

namespace vk::ui {

// Renders again the texts of a view that tell an age ("Updated 5 minutes ago"): the figures
// behind them stay the same, so no model change would redraw them. It runs while the view is on
// screen, once when the view comes back and then every half minute; a hidden view costs no
// wake-ups. The refresher is a child of the view and ends with it.
class AgeingTextRefresher final : public QObject {
    Q_OBJECT

public:
    static constexpr int intervalMilliseconds = 30'000;

    AgeingTextRefresher(QWidget* view, std::function<void()> render);

    bool isRunning() const { return timer_.isActive(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTimer timer_;
    std::function<void()> render_;
};

}  // namespace vk::ui
