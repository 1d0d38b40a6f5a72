#include "ui/revenuecat/MetricModePreference.h"

#include <QPointer>

#include <vector>

namespace vk::ui {

namespace {

// Every preference object alive on the main thread. Embeddings in separate windows may each make
// their own; a change through one of them must still switch every metric grid on the same store.
std::vector<QPointer<MetricModePreference>>& livePreferences() {
    static std::vector<QPointer<MetricModePreference>> preferences;
    return preferences;
}

}  // namespace

MetricModePreference::MetricModePreference(std::shared_ptr<UserDefaults> defaults,
                                           QObject* parent)
    : QObject(parent), defaults_(std::move(defaults)) {
    auto& live = livePreferences();
    std::erase_if(live, [](const QPointer<MetricModePreference>& p) { return p.isNull(); });
    live.emplace_back(this);
}

MetricModePreference::~MetricModePreference() {
    std::erase_if(livePreferences(), [this](const QPointer<MetricModePreference>& p) {
        return p.isNull() || p.data() == this;
    });
}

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
    const QString stored = defaults_->string(QLatin1String(key)).value_or(QString());
    if (stored == rawValue(mode)) {
        return;
    }
    defaults_->setString(QLatin1String(key), rawValue(mode));
    const QString file = defaults_->filePath();
    // A copy: a slot may make or drop a preference object.
    const std::vector<QPointer<MetricModePreference>> live = livePreferences();
    for (const QPointer<MetricModePreference>& other : live) {
        if (other && (other == this || (other->defaults_ && other->defaults_->filePath() == file))) {
            Q_EMIT other->changed();
        }
    }
}

}  // namespace vk::ui
