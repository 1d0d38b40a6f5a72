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
    connect(new PreferenceBinding(defaults_, QLatin1String(key), QString(), this),
            &PreferenceBinding::changed, this, &MetricModePreference::changed);
}

MetricModePreference::~MetricModePreference() = default;

MetricMode MetricModePreference::mode() const {
    if (!defaults_) {
        return MetricMode::simple;
    }
    return metricModeFromStored(
        defaults_->string(QLatin1String(key)).value_or(QStringLiteral("simple")));
}

void MetricModePreference::setMode(MetricMode mode) {
    if (!defaults_) {
        return;
    }
    if (defaults_->string(QLatin1String(key)) == rawValue(mode)) {
        return;
    }
    // The store announces it to every object on the same file.
    defaults_->setString(QLatin1String(key), rawValue(mode));
}

}  // namespace vk::ui
