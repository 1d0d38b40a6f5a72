#pragma once

#include <QStringList>
#include <QWidget>

#include <QPushButton>

class QButtonGroup;

namespace vk::ui {

// One segment of a SegmentedControl; its own type so that assistive technologies see it as a
// page tab, not as a check box.
class SegmentButton final : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;
};

// A row of mutually exclusive segments (one is always selected), drawn as one rounded control:
// the selected segment is a raised light pill on a card-cream track. Assistive technologies see a
// tab list whose tabs are the segments, the current one selected.
class SegmentedControl final : public QWidget {
    Q_OBJECT
public:
    SegmentedControl(const QStringList& titles, QWidget* parent = nullptr);

    int currentIndex() const;
    void setCurrentIndex(int index);
    QPushButton* segment(int index) const;

Q_SIGNALS:
    // The user chose another segment.
    void currentIndexChanged(int index);

private:
    QButtonGroup* group_;
};

}  // namespace vk::ui
