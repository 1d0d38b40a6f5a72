#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace vk::ui {

class SymbolLabel;

// The status of one payment intent as a small tinted capsule: a symbol and a short title in the
// status colour, on the same colour at a tenth of its strength.
class StripePaymentStatusBadge final : public QWidget {
    Q_OBJECT
public:
    static constexpr auto identifier = "stripe.paymentStatus";

    struct Appearance {
        QString title;
        QString symbol;
        QColor color;
    };
    // How a raw status (as Stripe sends it, any case) is shown.
    static Appearance appearance(const QString& rawStatus);

    explicit StripePaymentStatusBadge(const QString& rawStatus, QWidget* parent = nullptr);

    const Appearance& shown() const { return appearance_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Appearance appearance_;
    SymbolLabel* label_;
};

}  // namespace vk::ui
