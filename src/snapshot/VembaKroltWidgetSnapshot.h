#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vk {

// The figures the desktop widgets show, published by the application and read by the widget host
// in its own process. Both sides build the record from this one definition.
//
// JSON form: an object with the field names as keys, absent optionals left out (never null),
// dates as seconds since 2001-01-01 00:00:00 UTC. Reading ignores unknown keys; a missing required
// key or a value of the wrong type makes the whole record undecodable. Decoding accepts any
// integer schema version; the reader of the shared store uses only version 1.
struct VembaKroltWidgetSnapshot {
    static constexpr std::int64_t currentSchemaVersion = 1;

    // The newest purchase or subscription event, without customer data.
    struct Activity {
        QString provider;               // "Stripe" or "RevenueCat"
        QDateTime date;                 // when it happened
        std::optional<QString> amount;  // already formatted for display
        QString label;                  // "Payment received", "Subscription activity", ...

        friend bool operator==(const Activity&, const Activity&) = default;
    };

    // One recurring-revenue insight, in display order.
    struct Insight {
        QString title;   // "Monthly recurring", ...
        QString value;   // already formatted for display
        QString symbol;  // name of the symbol drawn beside it ("arrow.clockwise", ...)

        friend bool operator==(const Insight&, const Insight&) = default;
    };

    std::int64_t schemaVersion = currentSchemaVersion;
    QDateTime updatedAt;  // newest figure's load time; the distant past before any load
    QString period;       // period title shown verbatim ("This month")
    QString currency;     // upper-case ISO 4217 code of every amount
    // Minor units of `currency`. Absent means unavailable (the widgets show a dash); zero is a
    // real figure.
    std::optional<std::int64_t> totalRevenueMinorUnits;
    std::optional<std::int64_t> stripeRevenueMinorUnits;
    std::optional<std::int64_t> revenueCatRevenueMinorUnits;
    std::optional<std::int64_t> stripeBalanceMinorUnits;
    std::optional<Activity> latestActivity;
    std::vector<Insight> insights;

    // What the widgets show before the first sync: version 1, the distant past, "This month",
    // "USD", no amounts, no activity, no insights.
    static VembaKroltWidgetSnapshot empty();
    // The sample record of the widget gallery and of widget placeholders, made once per process
    // at its first use (its dates stay fixed from then on): version 1, "This month", "USD",
    // $12,480.00 total of $8,235.00 Stripe and $4,245.00 RevenueCat, a $8,100.00 balance, a
    // "Payment received" an hour before creation and three recurring-revenue insights. Never
    // shown as the user's figures.
    static const VembaKroltWidgetSnapshot& preview();

    nlohmann::json toJson() const;
    // Compact JSON bytes; none only if the JSON writer itself fails.
    std::optional<QByteArray> encoded() const;

    static std::optional<VembaKroltWidgetSnapshot> fromJson(const nlohmann::json& object);
    // None for bytes that are not JSON or do not decode as the record.
    static std::optional<VembaKroltWidgetSnapshot> decode(const QByteArray& bytes);

    friend bool operator==(const VembaKroltWidgetSnapshot&,
                           const VembaKroltWidgetSnapshot&) = default;
};

}  // namespace vk
