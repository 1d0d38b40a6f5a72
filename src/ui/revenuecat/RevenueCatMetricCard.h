#pragma once

#include "reporting/OverviewRevenueSource.h"
#include "reporting/SubscriptionMetricCatalogue.h"
#include "revenuecat/RevenueCatOverviewMetric.h"
#include "revenuecat/RevenueCatProjectMetricValue.h"

#include <QColor>
#include <QFrame>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class QVBoxLayout;

namespace vk::ui {

// Which provider values the metric cards show.
enum class MetricCardsSource { revenueCat, stripe, all };

// The cards of the revenue source chosen on the overview and in the popover.
inline MetricCardsSource metricCardsSource(OverviewRevenueSource source) {
    switch (source) {
        case OverviewRevenueSource::stripe:
            return MetricCardsSource::stripe;
        case OverviewRevenueSource::revenueCat:
            return MetricCardsSource::revenueCat;
        case OverviewRevenueSource::all:
            break;
    }
    return MetricCardsSource::all;
}
// Where a card that shows both providers puts their combined value.
enum class CombinedValuePlacement { trailing, bottom };

QColor tintColor(MetricTint tint);

// One metric of the metric cards: its symbol and title, the Stripe and the RevenueCat value side
// by side (or one of them), each included project's value when all projects are shown and no
// single RevenueCat value exists, the combined value where one exists, why a value is missing,
// and the support codes of failed RevenueCat loads, each with a copy button.
class RevenueCatMetricCard final : public QFrame {
    Q_OBJECT
public:
    struct Content {
        SubscriptionMetric metric;
        std::optional<QString> stripeValue;
        std::optional<QString> stripeUnavailable;
        std::optional<QString> revenueCatValue;
        std::optional<RevenueCatOverviewMetric> revenueCatMetric;
        QStringList revenueCatSupportCodes;
        std::vector<RevenueCatProjectMetricValue> revenueCatProjectValues;
        std::optional<QString> revenueCatUnavailable;
        std::optional<QString> summedValue;
        CombinedValuePlacement combinedValuePlacement = CombinedValuePlacement::trailing;
        bool showsBothProviders = false;
        bool showsStripe = true;
        bool showsRevenueCat = true;

        friend bool operator==(const Content&, const Content&) = default;
    };

    explicit RevenueCatMetricCard(Content content, QWidget* parent = nullptr);

    // New texts for the same card; the copied-code mark stays. Identical texts change nothing,
    // so a redraw of the grid keeps the keyboard focus on a copy button.
    void setContent(Content content);
    const Content& content() const { return content_; }
    const std::optional<QString>& copiedSupportCode() const { return copiedSupportCode_; }
    // Puts exactly the code on the clipboard as plain text and marks it copied.
    void copySupportCode(const QString& code);

    // The card's accessible label.
    QString accessibilityLabel() const;

private:
    void rebuild();
    // The card body, top to bottom.
    void addHeader(QVBoxLayout* column);
    void addValues(QVBoxLayout* column);
    // Why a value is missing, the codes to quote and the period footnote.
    void addNotes(QVBoxLayout* column);
    QWidget* providerValue(const QString& provider, const std::optional<QString>& value,
                           const std::optional<QString>& message, QWidget* parent);
    QWidget* combinedValue(const QString& value, QWidget* parent);
    QWidget* projectBlock(bool compact, const QString& title, QWidget* parent);
    QWidget* supportBlock(QWidget* parent);

    Content content_;
    std::optional<QString> copiedSupportCode_;
    QWidget* body_ = nullptr;
    QVBoxLayout* frame_;
};

}  // namespace vk::ui
