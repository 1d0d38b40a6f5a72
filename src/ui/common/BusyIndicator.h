#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace vk::ui {

// An indeterminate progress indicator: a turning arc. It turns only while visible.
class BusyIndicator final : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(int diameter, const QColor& color, QWidget* parent = nullptr);

    void setColor(const QColor& color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int diameter_;
    QColor color_;
    int angle_ = 0;
    QTimer timer_;
};

}  // namespace vk::ui
