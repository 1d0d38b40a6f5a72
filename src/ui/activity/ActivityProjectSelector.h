#pragma once

#include <QWidget>

namespace vk {
class RevenueCatReportingModel;
}

namespace vk::ui {

// The RevenueCat project picker of the activity lists: one visible project at a time, no
// all-projects entry. A picker with two or more visible projects, the only project's name beside
// a folder when there is one, nothing when there is none.
QWidget* makeActivityProjectSelector(RevenueCatReportingModel& model, bool compact,
                                     QWidget* parent);

}  // namespace vk::ui
