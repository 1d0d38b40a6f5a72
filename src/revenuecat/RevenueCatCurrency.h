#pragma once

#include <QLatin1StringView>
#include <QString>
#include <QStringView>

#include <array>

namespace vk::revenuecat {

// The currencies RevenueCat reports in: its overview, revenue and chart requests accept these
// codes and answer 400 to any other. Kept here only, so the client and the model agree.
inline constexpr std::array<QLatin1StringView, 12> acceptedCurrencies{
    QLatin1StringView("USD"), QLatin1StringView("EUR"), QLatin1StringView("GBP"),
    QLatin1StringView("AUD"), QLatin1StringView("CAD"), QLatin1StringView("JPY"),
    QLatin1StringView("BRL"), QLatin1StringView("KRW"), QLatin1StringView("CNY"),
    QLatin1StringView("MXN"), QLatin1StringView("SEK"), QLatin1StringView("PLN")};

// Whether RevenueCat reports in `code`, in any letter case ("chf" and "CHF" are the same code).
bool isAcceptedCurrency(QStringView code);

// Why nothing of RevenueCat is shown in `code`, naming the codes it reports in.
QString unacceptedCurrencyText(const QString& code);
// Whether `text` is such a reason (for some code).
bool isUnacceptedCurrencyText(const QString& text);

}  // namespace vk::revenuecat
