/*
 * Checks two small Stripe widgets: the selector that chooses an account or the aggregate total,
 * and the badge that shows a payment status. Selector tests set up accounts and flags in the
 * model, build a selector from it and compare its entries, its plain label and its selection,
 * which also writes back to the model. The badge needs no model: it turns a raw status string into
 * a title, symbol and colour, so a table of cases covers it.
 */
#include "ui/common/StripeAccountSelectorView.h"
#include "ui/stripe/StripePaymentStatusBadge.h"

#include "ui/common/StatusColors.h"
#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"
#include "ui/stripe/StripeViewFixture.h"

#include <QComboBox>
#include <QHBoxLayout>

namespace vk::test {
namespace {

using ui::StripeAccountSelectorView;

class StripeAccountSelectorTest : public StripeViewTest {
public:
    // Collects the texts in the picker's own order, so one comparison covers wording, order and
    // number of entries and a wrongly listed account shows up at once.
    QStringList entries(const StripeAccountSelectorView& selector) {
        QStringList texts;
        for (int i = 0; i < selector.picker()->count(); ++i) {
            texts.append(selector.picker()->itemText(i));
        }
        return texts;
    }
};

TEST_F(StripeAccountSelectorTest, EntriesNameModeFailureAndSyncAndSkipHiddenAccounts) {
    showAccounts(
        {stripeAccount(QStringLiteral("live"), QStringLiteral("Shop"), true),
         stripeAccount(QStringLiteral("failed"), QStringLiteral("Lab"), false),
         stripeAccount(QStringLiteral("hidden"), QStringLiteral("Hidden"), true, false),
         stripeAccount(QStringLiteral("excluded"), QStringLiteral("Side"), true, true, false)});
    // The failure is filed under the account's id. The entry only says that it failed; the reason,
    // here x, does not appear in it.
    StripeAccess::setSalesFailures(model(), {{QStringLiteral("failed"), QStringLiteral("x")}});
    StripeAccess::setLoading(model(), true);
    announce();

    // The last argument decides whether the entry for all accounts is offered. It is true here, so
    // that entry comes first, before the three visible accounts.
    StripeAccountSelectorView selector(model(), false, true);
    ui::theme::applyWindowBackground(&selector);
    // The selector itself has not been shown yet, so its picker cannot be visible on the screen;
    // isHidden() tells whether it was hidden explicitly.
    ASSERT_TRUE(isShown(selector.picker()) || !selector.picker()->isHidden());
    EXPECT_EQ(selector.picker()->objectName(), QStringLiteral("stripe.account.selector"));
    EXPECT_EQ(selector.picker()->accessibleName(),
              QStringLiteral("Stripe account or included aggregate total"));
    // A failure wins over syncing; an account outside the total never syncs.
    EXPECT_EQ(entries(selector), (QStringList{QStringLiteral("All Accounts"),
                                              QStringLiteral("Shop \u00B7 Live \u00B7 Syncing"),
                                              QStringLiteral("Lab \u00B7 Test \u00B7 Failed"),
                                              QStringLiteral("Side \u00B7 Live")}));
    selector.show();
    EXPECT_TRUE(saveScreenshot(&selector, QStringLiteral("stripe-account-selector")));

    // Picking the all entry and an account go to the model's selection.
    selector.select(QLatin1String(StripeAccountSelectorView::allAccountKey));
    EXPECT_TRUE(model().isShowingAllAccounts());
    EXPECT_EQ(selector.selection(), QLatin1String(StripeAccountSelectorView::allAccountKey));
    // An account whose sales failed to load can still be picked, and picking it also ends the All
    // mode.
    selector.select(QStringLiteral("failed"));
    EXPECT_FALSE(model().isShowingAllAccounts());
    EXPECT_EQ(model().selectedAccountID(), QStringLiteral("failed"));
}

TEST_F(StripeAccountSelectorTest, WithoutTheAllEntryOneVisibleAccountIsAPlainLabel) {
    // Only the visible account counts, so although two are connected there is nothing to choose
    // and a label replaces the picker.
    showAccounts({stripeAccount(QStringLiteral("a"), QStringLiteral("<b>x</b>"), false),
                  stripeAccount(QStringLiteral("b"), QStringLiteral("B"), true, false)});
    StripeAccountSelectorView selector(model(), true, false);
    EXPECT_TRUE(selector.picker()->isHidden());
    ASSERT_FALSE(selector.singleAccountLabel()->isHidden());
    EXPECT_EQ(selector.singleAccountLabel()->objectName(),
              QStringLiteral("stripe.account.current"));
    EXPECT_EQ(selector.singleAccountLabel()->text(), QStringLiteral("<b>x</b> \u00B7 Test"));
    EXPECT_EQ(selector.singleAccountLabel()->textLabel()->textFormat(), Qt::PlainText);
}

TEST_F(StripeAccountSelectorTest, AllEntryFollowsConnectedAccountsEvenWhenNoneIsVisible) {
    // The only account is connected but not visible. The all entry depends on the connection and
    // remains; without it, neither the picker nor the label has anything to show.
    showAccounts({stripeAccount(QStringLiteral("a"), QStringLiteral("A"), true, false)});
    StripeAccountSelectorView withAll(model(), false, true);
    EXPECT_FALSE(withAll.picker()->isHidden());
    EXPECT_EQ(entries(withAll), QStringList{QStringLiteral("All Accounts")});
    StripeAccountSelectorView withoutAll(model(), false, false);
    EXPECT_TRUE(withoutAll.picker()->isHidden());
    EXPECT_TRUE(withoutAll.singleAccountLabel()->isHidden());
}

TEST_F(StripeAccountSelectorTest, WithoutTheAllEntryTheAllModeShowsTheSelectedAccount) {
    showAccounts({stripeAccount(QStringLiteral("a"), QStringLiteral("A"), true),
                  stripeAccount(QStringLiteral("b"), QStringLiteral("B"), true)});
    // The model is in the All mode but still remembers b. A selector that cannot offer the all
    // entry falls back on that account.
    StripeAccess::setShowingAll(model(), true);
    StripeAccess::setSelected(model(), QStringLiteral("b"));
    announce();
    StripeAccountSelectorView selector(model(), false, false);
    EXPECT_EQ(selector.selection(), QStringLiteral("b"));
    EXPECT_EQ(selector.picker()->currentData().toString(), QStringLiteral("b"));
    EXPECT_EQ(selector.picker()->accessibleName(), QStringLiteral("Stripe account"));
    StripeAccess::setSelected(model(), std::nullopt);
    // With nothing selected the answer is a, the first of the two. No announce() comes before this
    // check, so the selection follows the model's present state.
    EXPECT_EQ(selector.selection(), QStringLiteral("a"));
    // The selector already shows a, yet selecting it still has an effect: it takes the model out
    // of the All mode.
    selector.select(QStringLiteral("a"));
    EXPECT_FALSE(model().isShowingAllAccounts());
}

TEST(StripePaymentStatusBadgeTest, StatusesMapToTitleSymbolAndColour) {
    using Badge = ui::StripePaymentStatusBadge;
    const QColor secondary = ui::theme::secondaryText();
    const QColor orange = ui::status_colors::orange();
    struct Case {
        const char* raw;
        const char* title;
        const char* symbol;
        QColor color;
    };
    // Upper case and both spellings of canceled lead to the same result as the usual form. The
    // last row is a status without its own entry: its title is made from the raw words, so
    // partially_funded becomes Partially Funded, with a question mark and the secondary colour.
    const std::vector<Case> cases{
        {"succeeded", "Succeeded", "checkmark.circle.fill", ui::status_colors::green()},
        {"SUCCEEDED", "Succeeded", "checkmark.circle.fill", ui::status_colors::green()},
        {"processing", "Processing", "arrow.triangle.2.circlepath", ui::status_colors::blue()},
        {"requires_action", "Action needed", "exclamationmark.circle.fill", orange},
        {"requires_confirmation", "Awaiting confirmation", "clock.fill", secondary},
        {"requires_capture", "Ready to capture", "hand.raised.fill", orange},
        {"requires_payment_method", "Payment method needed", "creditcard.fill", orange},
        {"canceled", "Payment canceled", "xmark.circle.fill", secondary},
        {"cancelled", "Payment canceled", "xmark.circle.fill", secondary},
        {"partially_funded", "Partially Funded", "questionmark.circle", secondary},
    };
    QWidget sheet;
    ui::theme::applyWindowBackground(&sheet);
    auto* column = new QVBoxLayout(&sheet);
    for (const Case& c : cases) {
        // The sheet is the parent and deletes the badges when it goes out of scope at the end of
        // the test.
        auto* badge = new Badge(QLatin1String(c.raw), &sheet);
        EXPECT_EQ(badge->shown().title, QLatin1String(c.title)) << c.raw;
        EXPECT_EQ(badge->shown().symbol, QLatin1String(c.symbol)) << c.raw;
        EXPECT_EQ(badge->shown().color, c.color) << c.raw;
        EXPECT_EQ(badge->accessibleName(), QStringLiteral("Payment status: ") + c.title) << c.raw;
        // Left alignment keeps each badge at its own width; without it the column would stretch
        // them across the sheet.
        column->addWidget(badge, 0, Qt::AlignLeft);
    }
    sheet.show();
    EXPECT_TRUE(saveScreenshot(&sheet, QStringLiteral("stripe-payment-status-badges")));
}

}  // namespace
}  // namespace vk::test
