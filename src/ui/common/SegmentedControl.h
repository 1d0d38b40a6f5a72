#pragma once

#include <QStringList>
#include <QWidget>

class QButtonGroup;
class QPushButton;

namespace vk::ui {

// A row of mutually exclusive segments (one is always selected), drawn as one rounded control:
// the selected segment is a raised light pill on a card-cream track.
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
