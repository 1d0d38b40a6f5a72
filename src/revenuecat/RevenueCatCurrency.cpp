/*
 * Tests currency codes against one shared list and words the message for a code outside it. The
 * message is built from that list, and recognising such a message rebuilds it, so both follow a
 * change to the codes or the wording.
 */
#include "revenuecat/RevenueCatCurrency.h"
#include "platform/StringCatalog.h"

#include <QStringList>

#include <algorithm>

namespace vk::revenuecat {

bool isAcceptedCurrency(QStringView code) {
    return std::any_of(acceptedCurrencies.begin(), acceptedCurrencies.end(),
                       [code](QLatin1StringView accepted) {
                           return code.compare(accepted, Qt::CaseInsensitive) == 0;
                       });
}

QString unacceptedCurrencyText(const QString& code) {
    QStringList codes;
    for (QLatin1StringView accepted : acceptedCurrencies) {
        codes.append(QString(accepted));
    }
    const QString last = codes.takeLast();
    // The code comes from a provider: shown as plain text, never as markup.
    return uiText("RevenueCat figures are unavailable in %1. RevenueCat reports only in %2 and %3.")
        .arg(code.toUpper(), codes.join(QStringLiteral(", ")), last);
}

bool isUnacceptedCurrencyText(const QString& text) {
    const QString sample = unacceptedCurrencyText(QStringLiteral("XXX"));
    const qsizetype code = sample.indexOf(QLatin1String("XXX"));
    // Only the text around the three-letter code is compared: a message for CHF matches, while one
    // for a two-letter code already differs in length.
    return text.size() == sample.size() && text.startsWith(sample.left(code)) &&
           text.mid(code + 3) == sample.mid(code + 3);
}

}  // namespace vk::revenuecat
