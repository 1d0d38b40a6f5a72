#include "models/stripe/TrayReportingScope.h"

#include "models/stripe/StripeSandboxDashboardModel.h"
#include "reporting/StripeDashboardFigures.h"

#include <QDeadlineTimer>
#include <QFuture>
#include <QPromise>
#include <QTimer>

#include <QCoroFuture>

#include <memory>

namespace vk {

namespace {

// Ends once `model` has announced a change, or after `wait`, or once the model is gone. The
// callbacks share nothing with the awaiting frame but the promise: a change announced again while
// the frame is already gone, or moved on, touches nothing of it. The model's going ends the wait
// through its own signal: the other two callbacks are dropped with it unrun, and the frame's
// share of the promise would keep it open.
QCoro::Task<> changedOrElapsed(StripeSandboxDashboardModel* model, std::chrono::milliseconds wait) {
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> done = promise->future();
    promise->start();
    const auto finish = [promise] {
        if (!promise->future().isFinished()) {
            promise->finish();
        }
    };
    QObject::connect(model, &StripeSandboxDashboardModel::changed, model, finish,
                     Qt::SingleShotConnection);
    QObject::connect(model, &QObject::destroyed, model, finish);
    QTimer::singleShot(wait, model, finish);
    co_await done;
}

}  // namespace

TrayReportingScope TrayReportingScope::of(const StripeSandboxDashboardModel& model) {
    TrayReportingScope scope;
    scope.period = model.menuBarPeriod();
    const QString currency = model.selectedMenuBarCurrency();
    if (!currency.isEmpty()) {
        scope.currency = currency;
    }
    return scope;
}

bool TrayReportingScope::currencyPending(const StripeSandboxDashboardModel& model) {
    if (!model.isConnected() ||
        !StripeDashboardFigures::includedLiveReportingCurrencies(model.state()).empty()) {
        return false;
    }
    // Without a run under way the stand-in is the answer (a run that ended without sales in any
    // currency, or a model nothing refreshes).
    return model.isRefreshUnderWay();
}

QCoro::Task<TrayReportingScope> TrayReportingScope::settled(
    QPointer<StripeSandboxDashboardModel> model, std::chrono::milliseconds ceiling) {
    const QDeadlineTimer deadline(ceiling);
    while (model && currencyPending(*model) && !deadline.hasExpired()) {
        QCoro::Task<> change =
            changedOrElapsed(model.data(), std::chrono::milliseconds(deadline.remainingTime()));
        co_await std::move(change);
    }
    co_return model ? of(*model) : TrayReportingScope{};
}

}  // namespace vk
