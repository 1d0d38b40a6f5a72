#pragma once

#include "support/AppVersionPolicy.h"
#include "ui/common/UrlOpener.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace vk::ui {

// The full-size view that covers a window while the running version is no longer supported: why
// the application cannot be used, the policy's message, and the way to the new version. The host
// lays it over its whole content while AppUpdatePolicyStore::shouldEnforceUpdate() holds and
// rebuilds it when the policy changes; the gate itself keeps no state.
class ForcedUpdateGate final : public QWidget {
    Q_OBJECT
public:
    static constexpr auto identifier = "update.required";
    static constexpr auto downloadButtonIdentifier = "update.download";
    static constexpr auto contactLineIdentifier = "update.contact";

    // `openUrl` opens the download link (default: the desktop's browser); `supportEmail` is the
    // address named when there is no usable link (default: the build's support mailbox).
    explicit ForcedUpdateGate(AppVersionPolicy policy, QWidget* parent = nullptr,
                              UrlOpener openUrl = desktopUrlOpener(),
                              QString supportEmail = QString());

    // The policy's message trimmed, or the fixed sentence when that leaves nothing.
    static QString displayMessage(const AppVersionPolicy& policy);

private:
    AppVersionPolicy policy_;
    UrlOpener openUrl_;
};

}  // namespace vk::ui
