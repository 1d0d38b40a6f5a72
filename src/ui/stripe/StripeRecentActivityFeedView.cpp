#include "ui/stripe/StripeRecentActivityFeedView.h"

#include "models/stripe/StripeSandboxDashboardModel.h"
#include "stripe/StripeMoney.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

namespace vk::ui {

using theme::TextStyle;

namespace {

// "Payment", "Refund", "Payout" ...: the category, or the type, in words.
QString describe(const StripeBalanceTransaction& transaction) {
    if (const auto category = transaction.salesCategory()) {
        return *category == StripeSalesCategory::charge ? QStringLiteral("Payment")
                                                        : QStringLiteral("Refund");
    }
    QString words = transaction.category();
    words.replace(QLatin1Char('_'), QLatin1Char(' '));
    if (!words.isEmpty()) {
        words[0] = words[0].toUpper();
    }
    return words;
}

}  // namespace

StripeRecentActivityFeedView::StripeRecentActivityFeedView(StripeSandboxDashboardModel& model,
                                                           QWidget* parent)
    : QWidget(parent), model_(&model) {
    setObjectName(QLatin1String(identifier));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(theme::makeLabel(tr("Recent Stripe activity"), TextStyle::headline,
                                       theme::brown(), this));
    rows_ = new QVBoxLayout();
    rows_->setSpacing(6);
    column->addLayout(rows_);
    redraw_ = new RedrawCoalescer([this] { redraw(); }, this);
    connect(&model, &StripeSandboxDashboardModel::changed, redraw_, &RedrawCoalescer::request);
    redraw();
}

void StripeRecentActivityFeedView::redraw() {
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    if (!model_) {
        return;
    }
    const auto& transactions = model_->transactions();
    if (transactions.empty()) {
        auto* none = theme::makeLabel(tr("No Stripe activity yet."), TextStyle::footnote,
                                      theme::secondaryText(), this);
        none->setObjectName(QStringLiteral("stripe.recentActivity.empty"));
        rows_->addWidget(none);
        return;
    }
    const QLocale english(QLocale::English);
    const std::size_t count = std::min<std::size_t>(transactions.size(), rowLimit);
    for (std::size_t i = 0; i < count; ++i) {
        const StripeBalanceTransaction& transaction = transactions[i];
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("stripe.recentActivity.row"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(10);
        auto* what = new QVBoxLayout();
        what->setSpacing(1);
        what->addWidget(
            theme::makeLabel(describe(transaction), TextStyle::subheadline, theme::brown(), row));
        what->addWidget(theme::makeLabel(
            english.toString(transaction.date().toLocalTime(), QStringLiteral("MMM d, h:mm AP")),
            TextStyle::caption, theme::secondaryText(), row));
        line->addLayout(what, 1);
        line->addWidget(theme::makeLabel(
            StripeMoney{transaction.amount, transaction.currency}.formatted(),
            TextStyle::subheadline, theme::brown(), row, QFont::DemiBold));
        rows_->addWidget(row);
    }
}

}  // namespace vk::ui
