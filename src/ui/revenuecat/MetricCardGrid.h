#pragma once

#include <QLayout>

#include <vector>

namespace vk::ui {

// The metric cards in up to `maxColumns` columns of equal width, in reading order. A column is
// never narrower than `cardWidth` (nor than the widest card's smallest width): where that many do
// not fit, the cards take fewer columns, down to one, so a card never shows narrower than its
// content. The cards of one row share its height.
class MetricCardGrid final : public QLayout {
public:
    MetricCardGrid(int maxColumns, int cardWidth, QWidget* parent = nullptr);
    ~MetricCardGrid() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

    void setMaxColumns(int columns);
    // How many columns the cards take at that width (inside the margins).
    int columnsFor(int width) const;

private:
    int columnWidth() const;
    // The height of the whole grid at that width, and each row's height.
    int arrange(int width, std::vector<int>* rowHeights) const;

    std::vector<QLayoutItem*> items_;
    int maxColumns_;
    int cardWidth_;
};

}  // namespace vk::ui
