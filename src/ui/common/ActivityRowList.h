#pragma once

#include "reporting/UnifiedActivity.h"

#include <QFrame>

#include <cstddef>
#include <vector>

namespace vk::ui {

// The first `limit` rows of a list as compact rows on a card-cream panel, a hairline between
// neighbours and none after the last shown row. The dividers go by position: rows may share an
// id (two loads can report the same record), and a list that looked for "the row with the last
// id" would draw the divider wrongly or twice.
class ActivityRowList final : public QFrame {
    Q_OBJECT
public:
    static constexpr auto identifier = "activity.rowList";
    static constexpr auto dividerIdentifier = "activity.divider";

    ActivityRowList(const std::vector<UnifiedActivity>& rows, std::size_t limit, int cornerRadius,
                    QWidget* parent = nullptr);

    int shownRowCount() const { return shown_; }

private:
    int shown_ = 0;
};

}  // namespace vk::ui
