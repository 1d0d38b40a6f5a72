#include "ui/revenuecat/MetricModePreference.h"

#include "ui/common/PreferenceBinding.h"

namespace vk::ui {

MetricModePreference::MetricModePreference(std::shared_ptr<UserDefaults> defaults, QObject* parent)
    : QObject(parent), defaults_(std::move(defaults)) {
    if (!defaults_) {
        return;
    }
    // Embeddings in separate windows may each make their own object: the store's announcement
    // switches every metric grid on the same file, whichever object wrote.
    connect(new PreferenceBinding(defaults_, preference::insightsMetricMode, this),
            &PreferenceBinding::changed, this, &MetricModePreference::changed);
}

MetricModePreference::~MetricModePreference() = default;

MetricMode MetricModePreference::mode() const {
    if (!defaults_) {
        return MetricMode::simple;
    }
    return metricModeFromStored(defaults_->value(preference::insightsMetricMode));
}

void MetricModePreference::setMode(MetricMode mode) {
    if (!defaults_) {
        return;
    }
    if (defaults_->stored(preference::insightsMetricMode) == rawValue(mode)) {
        return;
    }
    // The store announces it to every object on the same file.
    defaults_->set(preference::insightsMetricMode, rawValue(mode));
}

}  // namespace vk::ui
