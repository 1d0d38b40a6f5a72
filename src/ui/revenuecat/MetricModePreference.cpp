#include "ui/revenuecat/MetricModePreference.h"

namespace vk::ui {

MetricModePreference::MetricModePreference(std::shared_ptr<UserDefaults> defaults,
                                           QObject* parent)
    : QObject(parent), defaults_(std::move(defaults)) {}

MetricMode MetricModePreference::mode() const {
    return metricModeFromStored(
        defaults_->string(QLatin1String(key)).value_or(QStringLiteral("simple")));
}

void MetricModePreference::setMode(MetricMode mode) {
    const QString stored = defaults_->string(QLatin1String(key)).value_or(QString());
    if (stored == rawValue(mode)) {
        return;
    }
    defaults_->setString(QLatin1String(key), rawValue(mode));
    Q_EMIT changed();
}

}  // namespace vk::ui
