#pragma once

#include "ui/common/UrlOpener.h"

#include <QList>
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
//
// Covering is not enough to block: while the gate shows, the host's own content is hidden, so
// that no control behind it keeps or takes keyboard focus, Tab and Space cannot reach one, and
// screen readers do not list them. Content the host shows or adds meanwhile is hidden as well;
// everything comes back as it was when the gate goes.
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
    void watch(QWidget* child);
    void block(QWidget* child);
    void unblockAll();

    QWidget* host_;
    QPointer<AppUpdatePolicyStore> store_;
    bool isUITestSurface_;
    UrlOpener openUrl_;
    QPointer<ForcedUpdateGate> gate_;
    // The host's children watched while the gate is up, and those of them hidden for it (to be
    // shown again when it goes).
    QList<QPointer<QWidget>> watched_;
    QList<QPointer<QWidget>> blocked_;
    bool hiding_ = false;
};

}  // namespace vk::ui
