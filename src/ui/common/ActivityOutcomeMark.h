#pragma once

#include "reporting/UnifiedActivity.h"

#include <QColor>
#include <QLabel>

namespace vk::ui {

// The outcome of an activity row as a coloured symbol: a green check for a success, a red cross
// for a failure, an orange return arrow for a refund. A neutral row shows no mark at all (the
// widget stays hidden; rows keep an empty gap of its size, see addActivityMarks).
class ActivityOutcomeMark final : public QLabel {
    Q_OBJECT
public:
    explicit ActivityOutcomeMark(UnifiedActivity::Outcome outcome, QWidget* parent = nullptr);

    UnifiedActivity::Outcome outcome() const { return outcome_; }
    // The desktop colour of an outcome's tint (neutral: the primary text colour).
    static QColor colorOf(UnifiedActivity::Outcome outcome);

private:
    UnifiedActivity::Outcome outcome_;
};

}  // namespace vk::ui
