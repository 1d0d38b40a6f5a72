#pragma once

#include "platform/UserDefaults.h"
#include "reporting/SubscriptionMetricCatalogue.h"

#include <QObject>

#include <memory>

namespace vk::ui {

// The metric detail the metric cards show, stored under "insights.metricMode" of the standard
// store. Every object follows the store's announcements of the key, so switching the mode in one
// metric grid switches all of them, whether the embeddings share one object or make their own.
class MetricModePreference final : public QObject {
    Q_OBJECT
public:
    explicit MetricModePreference(std::shared_ptr<UserDefaults> defaults,
                                  QObject* parent = nullptr);
    ~MetricModePreference() override;

    MetricMode mode() const;
    void setMode(MetricMode mode);

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<UserDefaults> defaults_;
};

}  // namespace vk::ui
