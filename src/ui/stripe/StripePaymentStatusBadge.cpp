/*
 * Draws one payment status as a tinted capsule. The raw status string is parsed once, when the
 * badge is constructed, into a title, a symbol name and a colour; the label, the accessible name
 * and the painted background all read that stored result. Nothing updates it later, so a changed
 * status needs a new badge.
 */
#include "ui/stripe/StripePaymentStatusBadge.h"

#include "platform/StringCatalog.h"

#include "stripe/StripePaymentStatus.h"
#include "ui/common/StatusColors.h"
#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace vk::ui {

StripePaymentStatusBadge::Appearance StripePaymentStatusBadge::appearance(
    const QString& rawStatus) {
    // The title always comes from the parsed status, even for a kind with no symbol of its own.
    // Orange and the secondary text colour each serve three outcomes, so there only symbol and
    // title tell them apart.
    const StripePaymentStatus status(rawStatus);
    using Kind = StripePaymentStatus::Kind;
    const auto make = [&](const char* symbol, QColor color) {
        return Appearance{status.title(), QLatin1String(symbol), color};
    };
    switch (status.kind()) {
        case Kind::succeeded:
            return make("checkmark.circle.fill", status_colors::green());
        case Kind::processing:
            return make("arrow.triangle.2.circlepath", status_colors::blue());
        case Kind::requiresAction:
            return make("exclamationmark.circle.fill", status_colors::orange());
        case Kind::requiresConfirmation:
            return make("clock.fill", theme::secondaryText());
        case Kind::requiresCapture:
            return make("hand.raised.fill", status_colors::orange());
        case Kind::requiresPaymentMethod:
            return make("creditcard.fill", status_colors::orange());
        case Kind::canceled:
            return make("xmark.circle.fill", theme::secondaryText());
        case Kind::other:
            break;
    }
    return make("questionmark.circle", theme::secondaryText());
}

StripePaymentStatusBadge::StripePaymentStatusBadge(const QString& rawStatus, QWidget* parent)
    : QWidget(parent), appearance_(appearance(rawStatus)) {
    setObjectName(QLatin1String(identifier));
    setAccessibleName(uiText("Payment status: %1").arg(appearance_.title));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(9, 5, 9, 5);
    label_ = new SymbolLabel(appearance_.symbol, appearance_.title, theme::TextStyle::subheadline,
                             appearance_.color, this, QFont::Medium);
    row->addWidget(label_);
    // Fixed in both directions, so a layout keeps the badge at its size hint and the capsule hugs
    // the label.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StripePaymentStatusBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = appearance_.color;
    // Changes the local copy only; the label keeps the full-strength colour.
    fill.setAlphaF(0.1);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Half the height makes the ends semicircles: a 100 by 28 badge gives a 99 by 27 area and a
    // radius of 13.5.
    const qreal radius = area.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(area, radius, radius);
}

}  // namespace vk::ui
