/*
 * Maps the raw status text to a kind once, on construction, and derives the display title from
 * that kind. Text that matches no known status is kept, so that it can still be shown in a
 * readable form.
 */
#include "stripe/StripePaymentStatus.h"

#include "platform/StringCatalog.h"
#include "stripe/StripeJsonFields.h"

namespace vk {

StripePaymentStatus::StripePaymentStatus(QStringView raw) {
    struct Known {
        const char* raw;
        Kind kind;
    };
    // Both spellings of canceled lead to the same kind.
    static constexpr Known known[] = {
        {"succeeded", Kind::succeeded},
        {"processing", Kind::processing},
        {"requires_action", Kind::requiresAction},
        {"requires_confirmation", Kind::requiresConfirmation},
        {"requires_capture", Kind::requiresCapture},
        {"requires_payment_method", Kind::requiresPaymentMethod},
        {"canceled", Kind::canceled},
        {"cancelled", Kind::canceled},
    };
    // Only the letter case is evened out: "Succeeded" matches, but text with surrounding spaces
    // does not.
    const QString lowered = raw.toString().toLower();
    for (const Known& entry : known) {
        if (lowered == QLatin1String(entry.raw)) {
            kind_ = entry.kind;
            return;
        }
    }
    kind_ = Kind::other;
    otherText_ = raw.toString();
}

QString StripePaymentStatus::title() const {
    switch (kind_) {
        case Kind::succeeded:
            return uiText("Succeeded");
        case Kind::processing:
            return uiText("Processing");
        case Kind::requiresAction:
            return uiText("Action needed");
        case Kind::requiresConfirmation:
            return uiText("Awaiting confirmation");
        case Kind::requiresCapture:
            return uiText("Ready to capture");
        case Kind::requiresPaymentMethod:
            return uiText("Payment method needed");
        case Kind::canceled:
            return uiText("Payment canceled");
        // An unknown status is titled from its own words, outside the string catalog:
        // "requires_review" reads "Requires Review".
        case Kind::other:
            break;
    }
    return stripejson::wordsTitle(otherText_);
}

}  // namespace vk
