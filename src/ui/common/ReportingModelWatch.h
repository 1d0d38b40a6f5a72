#pragma once

#include "ui/common/RedrawCoalescer.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace vk {
class RevenueCatReportingModel;
class StripeSandboxDashboardModel;
}  // namespace vk

namespace vk::ui {

// What moved in the two reporting models (and the signed-in user) since the last pass.
struct ReportingModelChanges {
    bool stripeConnected = false;
    bool revenueCatConnected = false;
    bool analyticsUser = false;
    bool period = false;
    bool currency = false;
    bool project = false;
    // New figures or activity: the widget snapshot is due.
    bool figures = false;
};

// Watches the values the dashboard, the popover and the widget snapshot react to: connection,
// user, tray period and currency, selected project, and the models' update times. Changes reach
// it as they reach a view, through a RedrawCoalescer: `onChange` runs at most once per turn of the
// event loop, with what moved. The models must outlive the watch.
class ReportingModelWatch final : public QObject {
    Q_OBJECT
public:
    using UserID = std::function<std::optional<QString>()>;
    using OnChange = std::function<void(const ReportingModelChanges&)>;

    ReportingModelWatch(StripeSandboxDashboardModel* stripe, RevenueCatReportingModel* revenueCat,
                        UserID analyticsUserID, OnChange onChange, QObject* parent);

    // A further object whose change() signal may move the user.
    template <typename Sender, typename Signal>
    void alsoWatch(Sender* sender, Signal signal) {
        connect(sender, signal, coalescer_, &RedrawCoalescer::request);
    }

private:
    void pass();

    struct Values {
        bool stripeConnected = false;
        bool revenueCatConnected = false;
        std::optional<QString> analyticsUserID;
        int period = 0;
        QString currency;
        std::optional<QString> projectID;
        std::optional<QDateTime> stripeUpdated;
        std::optional<QDateTime> revenueCatUpdated;
        std::optional<QDateTime> activitiesUpdated;
    };
    Values read() const;

    StripeSandboxDashboardModel* stripe_;
    RevenueCatReportingModel* revenueCat_;
    UserID analyticsUserID_;
    OnChange onChange_;
    Values seen_;
    RedrawCoalescer* coalescer_;
};

}  // namespace vk::ui
