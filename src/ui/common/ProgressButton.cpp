/*
 * Swaps or pads a button's label while it is busy and lays a child indicator over the freed spot.
 * The real label stays in title_, because text() is blank or padded meanwhile; changes of title,
 * busy state and size all end by placing the indicator again. Being busy does not disable the
 * button, which is left to the caller.
 */
#include "ui/common/ProgressButton.h"

#include "ui/common/BusyIndicator.h"
#include "ui/common/Theme.h"

namespace vk::ui {

namespace {
constexpr int indicatorSize = 16;
}

ProgressButton::ProgressButton(const QString& text, QWidget* parent, Placement placement)
    : QPushButton(text, parent),
      placement_(placement),
      title_(text),
      indicator_(new BusyIndicator(indicatorSize, theme::brown(), this)) {
    indicator_->setObjectName(QStringLiteral("progressIndicator"));
    // Lets a click on the indicator reach the button beneath it.
    indicator_->setAttribute(Qt::WA_TransparentForMouseEvents);
    indicator_->hide();
}

void ProgressButton::setTitle(const QString& title) {
    title_ = title;
    if (!busy_) {
        setText(title);
    } else if (placement_ == Placement::afterLabel) {
        setText(title + reservedSpace());
        setAccessibleName(title_);
    }
    placeIndicator();
}

QString ProgressButton::reservedSpace() const {
    // Blank room after the label for the indicator, in em spaces of the button's font.
    const int em = qMax(1, fontMetrics().horizontalAdvance(QChar(0x2003)));
    // Rounds up to whole em spaces that cover the indicator and 8 pixels more: with an em of 13,
    // (16 + 8 + 12) / 13 gives 2 spaces, 26 pixels. The lower bound of 1 on em keeps the division
    // defined.
    return QString(static_cast<qsizetype>((indicatorSize + 8 + em - 1) / em), QChar(0x2003));
}

void ProgressButton::setIndicatorColor(const QColor& color) {
    indicator_->setColor(color);
}

void ProgressButton::setBusy(bool busy) {
    // A repeated setBusy(true) must stop here: it would save the already cleared icon over the
    // real one, and the button would come back without it.
    if (busy == busy_) {
        return;
    }
    busy_ = busy;
    if (placement_ == Placement::replacesLabel) {
        if (busy) {
            // Keeps its width, so the row around it does not jump.
            setMinimumWidth(width());
            icon_ = icon();
            setAccessibleName(title_);
            setText(QString());
            setIcon(QIcon());
        } else {
            setText(title_);
            setIcon(icon_);
            setAccessibleName(QString());
            setMinimumWidth(0);
        }
    } else {
        setText(busy ? title_ + reservedSpace() : title_);
        setAccessibleName(busy ? title_ : QString());
    }
    indicator_->setVisible(busy);
    placeIndicator();
}

void ProgressButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    placeIndicator();
}

void ProgressButton::placeIndicator() {
    const int y = (height() - indicatorSize) / 2;
    if (placement_ == Placement::replacesLabel) {
        indicator_->move((width() - indicatorSize) / 2, y);
    } else {
        // The label (with its reserved blank room) is centred; the indicator fills the room.
        const int textWidth = fontMetrics().horizontalAdvance(text());
        const int iconWidth = icon().isNull() ? 0 : iconSize().width() + 4;
        const int contentRight = (width() + iconWidth + textWidth) / 2;
        // For a button 200 wide without an icon and a padded text of 126, contentRight is 163 and
        // the indicator starts at 145, inside the blank room. The qMin keeps it 4 pixels off the
        // right edge when the text is too wide for the button.
        indicator_->move(qMin(width() - indicatorSize - 4, contentRight - indicatorSize - 2), y);
    }
}

}  // namespace vk::ui
