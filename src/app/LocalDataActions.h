#pragma once

#include "app/LocalDataManager.h"
#include "storage/EncryptedReportingArchive.h"
#include "storage/ReportingArchiveError.h"

#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <expected>
#include <memory>
#include <optional>

namespace vk {

class KeychainWorker;
class RevenueCatReportingModel;
class StripeSandboxDashboardModel;

// What the Privacy tab's buttons do in the running application.
namespace local_data {

// Why "Forget this computer" stopped: a short text of codes for the log (never a key, token or
// account identifier).
struct ForgetError {
    QString description;
};

// Writes the readable copy of `archive` to `path`. The archive key lives in the keyring, so the
// work runs on the keychain worker; the file is written atomically and private to the user.
QCoro::Task<std::expected<void, ReportingArchiveError>> exportTo(
    EncryptedReportingArchive archive, std::shared_ptr<KeychainWorker> worker, QString path);

// "Forget this computer" while the models are running: first the models give up what they hold
// (RevenueCat its grant and figures, Stripe every account with its key, history and cached
// reports), so that no refresh still under way can write anything back; then `erase` removes
// whatever is left on this computer (keys, tokens, archive, diagnostics, widget snapshot,
// preferences, and what the preferences stores set aside of their files). Success only when every
// step succeeded; a failed step says which, and what ran before it stays done, so running it again
// finishes the job. Without `erase` only the models are emptied (the isolated UI-test surface,
// whose stores are the models' own).
QCoro::Task<std::expected<void, ForgetError>> forgetThisComputer(
    QPointer<StripeSandboxDashboardModel> stripe, QPointer<RevenueCatReportingModel> revenueCat,
    std::optional<LocalDataManager> erase);

}  // namespace local_data
}  // namespace vk
