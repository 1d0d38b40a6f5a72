#pragma once

#include "platform/tray/TrayItem.h"
#include "reporting/OverviewRevenueSource.h"
#include "reporting/RevenueCatReportingState.h"
#include "stripe/StripeReportingPeriod.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace vk {

class RevenueCatAccountSession;
class RevenueCatReportingModel;
class StripeSandboxDashboardModel;
class UserDefaults;
namespace ui {
class RedrawCoalescer;
}

// The tray figure: the revenue of the chosen source for the tray period, "…" while it loads, "—"
// when a connected source cannot give it, nothing when the source is not connected. It follows
// the same source preference as the revenue card, so the tray, the popover and the dashboard show
// one source. It reads both models on every change and writes the item's label, tool tip and
// accessible name; when first shown it starts the first refresh of both providers.
class MenuBarStatusLabel final : public QObject {
    Q_OBJECT

public:
    // What the texts depend on, read off the models.
    struct Inputs {
        OverviewRevenueSource source = OverviewRevenueSource::all;
        std::optional<QString> selectedDisplayValue;
        bool stripeConnected = false;
        bool revenueCatConnected = false;
        bool stripeLoading = false;
        bool revenueCatLoading = false;
        bool stripeConnectionStatusLoaded = false;
        // The RevenueCat grant has been read: until then the total cannot say whether
        // RevenueCat's part belongs in it.
        bool revenueCatConnectionStatusLoaded = false;
        // The figure waits for the first read of the Stripe subscriptions RevenueCat reports,
        // which spans several refreshes: it is on its way between them too.
        bool overlapReadUnderWay = false;
        QString periodTitle;
        std::optional<QString> reportingMessage;
        // RevenueCat does not report in the figure's currency: the reason the revenue card
        // gives, which the tool tip gives as well.
        std::optional<QString> unsupportedCurrencyReason;
        // While the figure rests on saved Stripe sales: the line that says so, with their time.
        std::optional<QString> savedDataNote;
        // RevenueCat's part of the figure was not refreshed, so what is shown of it is saved:
        // the revenue card's line that says why.
        std::optional<QString> revenueCatFailureDetail;
        // No Secret Service answers: no key can be read, so no figure will come.
        bool keyringUnavailable = false;
    };

    struct Texts {
        std::optional<QString> statusItemText;
        QString accessibilityLabel;
        QString helpText;

        friend bool operator==(const Texts&, const Texts&) = default;
    };

    static Texts textsFor(const Inputs& inputs);

    // The RevenueCat figure: the included projects' total when showing all projects, else the
    // selected project's revenue when it was loaded for this period and currency.
    static std::optional<QString> revenueCatDisplayValue(const RevenueCatReportingState& state,
                                                         const QString& currency,
                                                         StripeReportingPeriod period);

    // What the tray and the dashboard say while no keyring answers.
    static QString keyringUnavailableText();

    MenuBarStatusLabel(TrayItem* item, StripeSandboxDashboardModel* stripe,
                       RevenueCatReportingModel* revenueCat,
                       std::shared_ptr<RevenueCatAccountSession> account,
                       std::shared_ptr<UserDefaults> defaults, QImage icon,
                       QObject* parent = nullptr);

    // Reads the models as they are now.
    Inputs currentInputs() const;
    // The source the user chose for the figure, as stored.
    OverviewRevenueSource storedSource() const;
    // The currency the chosen source's figure is shown in.
    QString displayCurrency(OverviewRevenueSource source) const;

    // Whether the application found no keyring; the texts say so until it is found.
    void setKeyringUnavailable(bool unavailable);

    // Writes the texts into the item now (the models' changes do it on the next turn of the
    // event loop, once per turn).
    void update();

    // The first-appearance refresh: connection status, the Stripe refresh when connected, then
    // the RevenueCat refresh for the tray period and currency.
    QCoro::Task<> runFirstAppearance();

private:
    void scheduleUpdate();

    QPointer<TrayItem> item_;
    QPointer<StripeSandboxDashboardModel> stripe_;
    QPointer<RevenueCatReportingModel> revenueCat_;
    std::shared_ptr<RevenueCatAccountSession> account_;
    std::shared_ptr<UserDefaults> defaults_;
    QImage icon_;
    // Both models and the source preference: one update per turn of the event loop.
    ui::RedrawCoalescer* redraw_;
    bool keyringUnavailable_ = false;
};

}  // namespace vk
