#pragma once

#include "backend/BackendClient.h"
#include "platform/AppInfo.h"
#include "platform/Clock.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "reporting/ProviderFailureArea.h"
#include "reporting/ProviderFailureEntry.h"
#include "reporting/ProviderFailureReason.h"
#include "reporting/ProviderFailureSource.h"
#include "revenuecat/RevenueCatChartError.h"
#include "revenuecat/RevenueCatReportingError.h"
#include "stripe/StripeSandboxError.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <QCoroTask>

#include <cstdint>
#include <optional>

namespace vk {

// Provider failures as codes (provider, area, reason) and nothing else. Keeps the newest 100 in
// the preferences for the diagnostics tab, writes each one to the system log, and, only while the
// user shares diagnostics and is signed in to the backend, uploads each failure that is not a
// repeat of a kind already uploaded within the last hour.
//
// The application owns one instance and installs it with setShared() at start-up; the reporting
// models reach it through shared(). Every member belongs to the main thread.
class ProviderFailureDiagnosticsStore final : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype maxPreferencesResets = 20;
    static constexpr auto functionName = "report-provider-failure";
    static constexpr auto logCategory = "provider-failures";
    static constexpr qsizetype maxEntries = 100;
    static constexpr qsizetype maxQueued = 40;
    // A kind (provider, area, reason) is uploaded again only this long after its last upload.
    static constexpr qint64 repeatIntervalSeconds = 3600;

    // `backend` is the hosted-backend client, or null when the backend is not configured (then
    // nothing is ever uploaded); it must outlive the store. `appVersion` is stamped on every
    // entry and heads the export.
    ProviderFailureDiagnosticsStore(UserDefaults& defaults, const Clock& clock,
                                    BackendClient* backend,
                                    SystemLog log = SystemLog(QString::fromLatin1(logCategory)),
                                    QString appVersion = AppInfo::main().appVersion(),
                                    QObject* parent = nullptr);
    ~ProviderFailureDiagnosticsStore() override;

    static ProviderFailureDiagnosticsStore* shared();
    static void setShared(ProviderFailureDiagnosticsStore* instance);

    // Newest first, at most 100.
    const QList<ProviderFailureEntry>& entries() const { return entries_; }
    bool isUploading() const { return isUploading_; }

    bool sharingEnabled() const;
    // Switching on also starts an upload of whatever is queued; switching off removes nothing
    // and does not stop a running upload.
    void setSharingEnabled(bool enabled);

    // `invalidKey` is not recorded: it is the user's own typing, not a provider failure.
    void recordStripe(StripeSandboxError error, ProviderFailureArea area);

    template <typename Error>
    void recordRevenueCat(const Error& error, ProviderFailureArea area) {
        recordRevenueCatFailure(revenueCatReason(error), area);
    }
    void recordRevenueCatFailure(ProviderFailureReason reason, ProviderFailureArea area);

    // The reason recorded for a Stripe error; nothing for `invalidKey`.
    static std::optional<ProviderFailureReason> stripeReason(StripeSandboxError error);
    static ProviderFailureReason revenueCatReason(RevenueCatReportingError error);
    // A chart failure is the client's error or an answer that was no JSON (a temporary failure).
    static ProviderFailureReason revenueCatReason(const RevenueCatChartError& error);
    // Any other kind of error.
    template <typename Error>
    static ProviderFailureReason revenueCatReason(const Error&) {
        return ProviderFailureReason::unavailable;
    }
    // The short category texts the RevenueCat client gives for a failed chart, compared exactly.
    static ProviderFailureReason revenueCatReasonForSafeCategory(const QString& category);

    // Notes that damaged preferences were set aside and started again empty. Kept beside the
    // provider failures for the export, newest first; never uploaded, and not logged again (the
    // preferences store said so in the log when it set the file aside).
    void recordPreferencesReset();
    // The dates of those notes, newest first.
    QList<QDateTime> preferencesResets() const;

    // Damaged values dropped from preferences that were sound otherwise: when, and how many.
    struct DroppedPreferenceValues {
        QDateTime date;
        int count = 0;
        friend bool operator==(const DroppedPreferenceValues&,
                               const DroppedPreferenceValues&) = default;
    };
    // Notes that `count` damaged values were dropped from preferences whose every other value
    // stayed (the file was copied aside whole first): a loss of those values, not a reset. Kept
    // as the preferences resets are (at most 20 notes); nothing is noted for no value.
    void recordDroppedPreferenceValues(int count);
    // Those notes, newest first.
    QList<DroppedPreferenceValues> droppedPreferenceValues() const;
    // Both kinds of preferences notes, newest first, one line each as the export writes them: the
    // date in `locale` and `zone`, then what happened.
    QStringList preferencesNoteLines(const QLocale& locale, const QTimeZone& zone) const;

    // Empties the list, then removes the entries, the queue, the upload dates, the sharing
    // choice (sharing is therefore off afterwards) and the preferences notes.
    void clear();

    // A header, the app version, an empty line and one support line per entry, newest first;
    // then one line per preferences note (a reset, or values dropped), newest first; dates in the
    // default locale and the clock's time zone.
    QString sanitizedExport() const;

Q_SIGNALS:
    // The entries or the uploading flag changed.
    void changed();

private:
    void record(ProviderFailureSource provider, ProviderFailureArea area,
                ProviderFailureReason reason);
    bool shouldQueue(const ProviderFailureEntry& entry) const;
    void scheduleFlush();
    QCoro::Task<> flushPendingUploads();
    QList<ProviderFailureEntry> readQueue() const;
    void writeQueue(const QList<ProviderFailureEntry>& queue);
    void setEntries(QList<ProviderFailureEntry> entries);
    void setUploading(bool uploading);

    UserDefaults& defaults_;
    const Clock& clock_;
    BackendClient* backend_;
    SystemLog log_;
    QString appVersion_;
    QList<ProviderFailureEntry> entries_;
    bool isUploading_ = false;
    // Set while a flush waits for the session check, before it counts as uploading, so that a
    // second flush started meanwhile returns at once: there is never more than one upload loop.
    bool flushStarting_ = false;
    // Bumped by clear(): an upload that finishes after the data was cleared writes nothing back.
    std::uint64_t generation_ = 0;
};

}  // namespace vk
