#pragma once

#include "ui/common/UrlOpener.h"

#include <QObject>
#include <QPointer>

class QWidget;

namespace vk {
class AppUpdatePolicyStore;
}

namespace vk::ui {

class ForcedUpdateGate;

// Lays the forced-update gate over the whole of a host (the dashboard window, the popover) in
// front of everything else, for as long as the policy store says the running version must be
// updated, and takes it away as soon as a new policy no longer requires that. A UI-test surface
// never shows the gate.
class ForcedUpdateGateOverlay final : public QObject {
    Q_OBJECT
public:
    ForcedUpdateGateOverlay(QWidget* host, AppUpdatePolicyStore& store,
                            bool isUITestSurface = false, UrlOpener openUrl = desktopUrlOpener());

    // The gate while it covers the host, else null.
    ForcedUpdateGate* gate() const { return gate_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void update();

    QWidget* host_;
    QPointer<AppUpdatePolicyStore> store_;
    bool isUITestSurface_;
    UrlOpener openUrl_;
    QPointer<ForcedUpdateGate> gate_;
};

}  // namespace vk::ui
