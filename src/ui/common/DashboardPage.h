#pragma once

#include <QScrollArea>
#include <QString>

#include <functional>

class QVBoxLayout;

namespace vk::ui {

// The frame every dashboard section page shares: a vertical scroll area on the cream background
// (no horizontal scrolling), holding one column padded by 28 px on every side, at most
// `maxWidth` wide and anchored at the top left of the detail column. A narrower window gives the
// column its own width.
//
// With no horizontal scroll bar, content wider than the view would be cut off without a sign: the
// page is never narrower than its column's smallest width (with room for the vertical scroll bar),
// so the window that holds it cannot be made narrower than that either.
class DashboardPage : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int padding = 28;

    DashboardPage(const QString& identifier, int maxWidth, int spacing, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;

    // Children of the page go here, top to bottom.
    QVBoxLayout* column() const { return column_; }
    QWidget* columnWidget() const { return columnWidget_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* columnWidget_;
    QVBoxLayout* column_;
};

namespace page {

// The page title's size: a step above the largest text style, semibold.
QFont largeTitleFont();
// The title over its subtitle, leading, `spacing` apart.
QWidget* makeHeading(const QString& title, const QString& subtitle, int spacing, QWidget* parent);
// A panel that says why there is nothing to show and offers one action: a large symbol, the
// title, the description, and a gold button. `minimumHeight` 0 leaves its height to its content.
QWidget* makeGuidance(const QString& identifier, const QString& symbol, const QString& title,
                      const QString& description, const QString& action,
                      std::function<void()> onAction, int minimumHeight, QWidget* parent);
// Removes and deletes every item of a layout.
void clear(QVBoxLayout* layout);

}  // namespace page

}  // namespace vk::ui
