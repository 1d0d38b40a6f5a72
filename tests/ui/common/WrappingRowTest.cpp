#include "ui/common/WrappingRow.h"

#include "ui/UiTestSupport.h"

#include <QLabel>

namespace vk::test {
namespace {

QWidget* box(int width, QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setFixedSize(width, 20);
    return widget;
}

// Side by side while they fit, then on further rows; never wider than the width given, and the
// room left over goes to the stretching item.
TEST(WrappingRowTest, StacksWhatDoesNotFitAndStretchesWhatMay) {
    QWidget host;
    auto* row = new ui::WrappingRow(&host);
    row->setHorizontalSpacing(10);
    row->setVerticalSpacing(6);
    auto* title = new QLabel(QStringLiteral("Combined provider total for the selected period."));
    title->setWordWrap(true);
    row->addWidget(title, 1);
    QWidget* figure = box(120, &host);
    QWidget* control = box(80, &host);
    row->addWidget(figure);
    row->addWidget(control, 0, Qt::AlignVCenter);

    EXPECT_EQ(row->minimumSize().width(), std::max({title->minimumSizeHint().width(), 120, 80}));
    EXPECT_EQ(row->rowsAt(row->sizeHint().width()), (QList<int>{3}));
    EXPECT_EQ(row->rowsAt(title->sizeHint().width() + 10 + 120), (QList<int>{2, 1}));
    EXPECT_EQ(row->rowsAt(125), (QList<int>{1, 1, 1}));

    // One row, wider than needed: the title takes the room left over.
    host.resize(row->sizeHint().width() + 100, 200);
    host.show();
    row->activate();
    EXPECT_EQ(title->width(), title->sizeHint().width() + 100);
    EXPECT_EQ(control->geometry().right(), host.width() - 1);

    // Stacked in a narrow place: each on its own row, the wrapped title as tall as its lines, and
    // nothing past the right edge.
    host.resize(125, 400);
    row->activate();
    EXPECT_EQ(title->width(), 125);
    EXPECT_EQ(title->height(), title->heightForWidth(125));
    EXPECT_EQ(figure->y(), title->geometry().bottom() + 1 + 6);
    EXPECT_EQ(control->y(), figure->geometry().bottom() + 1 + 6);
    for (const QWidget* child : {static_cast<QWidget*>(title), figure, control}) {
        EXPECT_LE(child->geometry().right(), 124);
    }
    EXPECT_EQ(row->heightForWidth(125), control->geometry().bottom() + 1);
}

// A row aligned right keeps its items at the trailing edge; hidden items take no room.
TEST(WrappingRowTest, RightAlignedRowsAndHiddenItems) {
    QWidget host;
    auto* row = new ui::WrappingRow(&host);
    row->setHorizontalSpacing(8);
    row->setAlignment(Qt::AlignRight);
    QWidget* hidden = box(500, &host);
    QWidget* a = box(60, &host);
    QWidget* b = box(40, &host);
    row->addWidget(hidden);
    row->addWidget(a);
    row->addWidget(b);
    hidden->hide();
    EXPECT_EQ(row->sizeHint().width(), 108);
    EXPECT_EQ(row->minimumSize().width(), 60);
    host.resize(300, 100);
    host.show();
    row->activate();
    EXPECT_EQ(b->geometry().right(), 299);
    EXPECT_EQ(a->geometry().right(), 299 - 40 - 8);
}

}  // namespace
}  // namespace vk::test
