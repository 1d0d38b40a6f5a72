#pragma once

#include "platform/UserDefaults.h"
#include "reporting/SubscriptionMetricCatalogue.h"

#include <QObject>

#include <memory>

namespace vk::ui {

// The metric detail the metric cards show, stored under "insights.metricMode" of the standard
// store. Every metric cards view of the application shares one of these, so switching the mode
// in one view switches all of them.
class MetricModePreference final : public QObject {
    Q_OBJECT
public:
    static constexpr auto key = "insights.metricMode";

    explicit MetricModePreference(std::shared_ptr<UserDefaults> defaults,
                                  QObject* parent = nullptr);

    MetricMode mode() const;
    void setMode(MetricMode mode);

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<UserDefaults> defaults_;
};

}  // namespace vk::ui
