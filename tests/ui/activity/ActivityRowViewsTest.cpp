/*
 * Checks the activity rows and the entry filters as widgets: real views are built, shown and then
 * searched for child widgets by type or object name. The row test needs no model; it feeds plain
 * activity records to the rows in one fixed-width list and compares logos, marks, texts, colours
 * and sizes. The filter test runs on the fixture's Stripe and RevenueCat models, which get their
 * state before the view is built. Later state changes reach the view only once they are announced
 * and pending events have run. Both tests end their main checks with a screenshot.
 */
#include "ui/activity/ActivityEntryFiltersView.h"
#include "ui/common/ActivityOutcomeMark.h"
#include "ui/common/ActivityProviderLogo.h"
#include "ui/common/CompactActivityRow.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/Icons.h"
#include "ui/common/RevenueCatProjectSelectorView.h"
#include "ui/common/StatusColors.h"
#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"

#include "ui/activity/ActivityViewFixture.h"

#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>

namespace vk::test {
namespace {

using ui::CompactActivityRow;

// Builds a record in which only the tested fields vary. The time is fixed and in UTC and the
// account name is constant, so expected texts do not depend on the day of the run.
UnifiedActivity row(UnifiedActivity::Provider provider, UnifiedActivity::Outcome outcome,
                    QString title, QString detail, std::optional<QString> amount) {
    // Braced initialisers are evaluated left to right, so the id copies the title before the title
    // is moved from further down. With plain call parentheses that order would not be guaranteed.
    return UnifiedActivity{QStringLiteral("id-") + title,
                           provider,
                           outcome,
                           QDateTime(QDate(2026, 3, 9), QTime(15, 4), QTimeZone::utc()),
                           std::move(title),
                           std::move(detail),
                           std::move(amount),
                           QStringLiteral("Main Store")};
}

// A missing label gives an empty string, so a comparison with the expected text fails instead of
// dereferencing null.
QString shownText(const QWidget* rowView, const char* name) {
    const auto* label = rowView->findChild<ui::ElidedLabel*>(QLatin1String(name));
    return label != nullptr ? label->text() : QString();
}

TEST(ActivityRowViewsTest, RowShowsMarkSecondLineAndAmountByItsFields) {
    using P = UnifiedActivity::Provider;
    using O = UnifiedActivity::Outcome;
    QWidget list;
    ui::theme::applyWindowBackground(&list, VembaKroltStyle::cardCream);
    auto* column = new QVBoxLayout(&list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The checks below use these positions: views[i] shows rows[i]. Row 2 has neither detail nor
    // amount, row 3 is neutral with an amount of zero, and row 4 has texts too long for the list.
    const std::vector<UnifiedActivity> rows{
        row(P::stripe, O::succeeded, QStringLiteral("Payment"), QStringLiteral("Succeeded"),
            QStringLiteral("$49.00")),
        row(P::stripe, O::refund, QStringLiteral("Refund"), QStringLiteral("refund"),
            QStringLiteral("-$12.00")),
        row(P::revenueCat, O::failed, QStringLiteral("Billing Issue"), QString(), std::nullopt),
        row(P::revenueCat, O::neutral, QStringLiteral("Cancellation"), QString(),
            QStringLiteral("$0.00")),
        row(P::revenueCat, O::succeeded,
            QStringLiteral("Initial Purchase of an unusually long product title that cannot fit"),
            QStringLiteral("com.example.pro.yearly.with.a.very.long.identifier · PRODUCTION"),
            QStringLiteral("$129.99")),
    };
    std::vector<CompactActivityRow*> views;
    for (const UnifiedActivity& activity : rows) {
        // The list owns the rows as their parent and deletes them when it goes out of scope.
        views.push_back(new CompactActivityRow(activity, &list));
        column->addWidget(views.back());
    }
    list.resize(420, list.sizeHint().height());
    list.show();
    // Visibility and geometry are read below, so the pending show and layout events have to run
    // first.
    settleEvents();

    // Logo and mark.
    EXPECT_EQ(views[0]->findChild<ui::ActivityProviderLogo*>()->property("imageName").toString(),
              QStringLiteral("stripe-ar21"));
    EXPECT_EQ(views[0]->findChild<ui::ActivityProviderLogo*>()->size(), QSize(34, 18));
    EXPECT_EQ(views[2]->findChild<ui::ActivityProviderLogo*>()->property("imageName").toString(),
              QStringLiteral("revenuecat-logomark-dark"));
    EXPECT_EQ(views[2]->findChild<ui::ActivityProviderLogo*>()->size(), QSize(18, 18));
    auto* refundMark = views[1]->findChild<ui::ActivityOutcomeMark*>();
    EXPECT_TRUE(isShown(refundMark));
    EXPECT_EQ(ui::icons::symbolOf(refundMark), QStringLiteral("arrow.uturn.backward.circle.fill"));
    EXPECT_EQ(refundMark->accessibleName(), QStringLiteral("Refund"));
    // A neutral outcome has no mark widget at all, not a hidden one.
    EXPECT_EQ(views[3]->findChild<ui::ActivityOutcomeMark*>(), nullptr);
    for (CompactActivityRow* view : views) {
        EXPECT_TRUE(isShown(view->findChild<ui::ActivityProviderLogo*>()));
    }

    // Second line: the detail, or the date when there is none.
    EXPECT_EQ(shownText(views[0], "activity.row.secondary"),
              QStringLiteral("Stripe \u00B7 Main Store \u00B7 Succeeded"));
    EXPECT_EQ(shownText(views[2], "activity.row.secondary"),
              QStringLiteral("RevenueCat \u00B7 Main Store \u00B7 ") +
                  CompactActivityRow::dateText(rows[2].date));
    // The expectation above is built with dateText itself, so this checks separately that the year
    // is really in it.
    EXPECT_TRUE(CompactActivityRow::dateText(rows[2].date).contains(QStringLiteral("2026")));

    // Amount: in the outcome's colour, primary for a neutral row, absent without amount.
    const auto amountOf = [](QWidget* view) {
        return view->findChild<QLabel*>(QStringLiteral("activity.row.amount"));
    };
    EXPECT_EQ(amountOf(views[0])->palette().color(QPalette::WindowText),
              ui::status_colors::green());
    EXPECT_EQ(amountOf(views[3])->palette().color(QPalette::WindowText), ui::theme::brown());
    EXPECT_EQ(amountOf(views[2]), nullptr);

    // One line each, however long: the long row is as tall as a short one.
    EXPECT_EQ(views[4]->height(), views[0]->height());
    // Long texts must give way to the amount, not push it past the row's right edge.
    EXPECT_LE(
        views[4]->findChild<QLabel*>(QStringLiteral("activity.row.amount"))->geometry().right(),
        views[4]->width());

    // Accessible text.
    EXPECT_EQ(views[0]->accessibleName(),
              QStringLiteral("Stripe \u00B7 Main Store, Payment, Succeeded, $49.00"));
    // The detail is empty here, so "Failed" can only come from the outcome, and the absent amount
    // is spoken in words.
    EXPECT_EQ(views[2]->accessibleName(),
              QStringLiteral("RevenueCat \u00B7 Main Store, Billing Issue, Failed, amount "
                             "unavailable"));
    // A neutral outcome has no word, which leaves an empty place between the commas. An amount of
    // zero is still an amount and is read out.
    EXPECT_EQ(views[3]->accessibleName(),
              QStringLiteral("RevenueCat \u00B7 Main Store, Cancellation, , $0.00"));
    EXPECT_TRUE(saveScreenshot(&list, QStringLiteral("activity-rows")));
}

// Gives these tests their own suite name, since TEST_F takes it from the fixture class.
class ActivityEntryFiltersTest : public ActivityViewTest {};

TEST_F(ActivityEntryFiltersTest, ShowsBothSelectorsWithoutAllEntries) {
    showAccounts({stripeAccount(QStringLiteral("acct_a"), QStringLiteral("Main Store"), true),
                  stripeAccount(QStringLiteral("acct_b"), QStringLiteral("Side Shop"), false)});
    showProjects();
    // Declared in the test body, the view is destroyed before the fixture and so before the models
    // it was given.
    ui::ActivityEntryFiltersView filters(model(), rcModel());
    ui::theme::applyWindowBackground(&filters);
    filters.resize(620, filters.sizeHint().height());
    filters.show();
    rcAnnounce();

    auto* caption = findView<QLabel>(&filters, QStringLiteral("activity.entryFilters.caption"));
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->text(), QStringLiteral("Filter by account or project"));
    auto* accounts = findView<QComboBox>(&filters, QStringLiteral("stripe.account.selector"));
    ASSERT_TRUE(isShown(accounts));
    // Two accounts give exactly two entries; an entry for all accounts would make it three.
    EXPECT_EQ(accounts->count(), 2);
    auto* projects = findView<QComboBox>(&filters, QStringLiteral("insights.revenueCatProject"));
    ASSERT_TRUE(isShown(projects));
    EXPECT_EQ(projects->count(), 2);
    EXPECT_EQ(projects->itemText(1), QStringLiteral("Beta App"));

    // Choosing a project goes to the model.
    projects->setCurrentIndex(1);
    // setCurrentIndex does not emit activated, which Qt keeps for a choice by the user, so the
    // test emits it by hand.
    Q_EMIT projects->activated(1);
    EXPECT_EQ(rcModel().selectedProjectID(), QStringLiteral("proj_b"));
    EXPECT_TRUE(saveScreenshot(&filters, QStringLiteral("activity-entry-filters")));

    // One project left visible: its name beside the folder, no picker.
    RevenueCatActivityAccess::setProjects(
        rcModel(), {RevenueCatProject{QStringLiteral("proj_a"), QStringLiteral("Alpha App")}},
        {QStringLiteral("proj_a")}, {QStringLiteral("proj_a")});
    // setProjects only puts the state in place; this emits the model's change signal and lets the
    // view react.
    rcAnnounce();
    // The picker found earlier is used again, so it has to be hidden and not deleted when one
    // project remains.
    EXPECT_FALSE(isShown(projects));
    auto* single = filters.findChild<ui::RevenueCatProjectSelectorView*>()->singleProjectLabel();
    EXPECT_TRUE(isShown(single));
}

}  // namespace
}  // namespace vk::test
