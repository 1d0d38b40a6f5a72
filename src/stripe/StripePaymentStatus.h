#pragma once

#include <QString>
#include <QStringView>

namespace vk {

// The parsed status of a payment intent. Known statuses are matched case-insensitively; any
// other text is kept exactly as received in `otherText`.
struct StripePaymentStatus {
    enum class Kind {
        succeeded,
        processing,
        requiresAction,
        requiresConfirmation,
        requiresCapture,
        requiresPaymentMethod,
        canceled,
        other,
    };

    explicit StripePaymentStatus(QStringView raw);

    Kind kind() const { return kind_; }
    // The raw text of an `other` status (empty for the known cases).
    const QString& otherText() const { return otherText_; }
    QString title() const;

private:
    Kind kind_ = Kind::other;
    QString otherText_;
};

}  // namespace vk
