/*
 * Keeps a capped list of provider failures, persists it, and uploads the failures to a backend
 * function when sharing is on. A recorded failure goes into the list and the log first, then into
 * a stored queue unless its kind was uploaded recently. A coroutine started from the event loop
 * drains that queue from the front, one entry at a time, and notes the upload date by kind.
 * Clearing raises a generation number that a suspended upload compares after resuming, so it
 * writes nothing back. Notes about damaged preferences are stored separately and join the failures
 * in the text export.
 */
#include "reporting/ProviderFailureDiagnosticsStore.h"

#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>
#include <variant>

namespace vk {

namespace {

using nlohmann::json;

// Not owned. It is null until setShared() is called, and again once the instance it points to is
// destroyed.
ProviderFailureDiagnosticsStore* sharedInstance = nullptr;

// shouldQueue() looks up the key that flushPendingUploads() stored, so both have to build it here.
// Changing its form would make the stored dates unfindable and let repeats through.
QString kindKey(const ProviderFailureEntry& entry) {
    return rawValue(entry.provider) + QLatin1Char('.') + rawValue(entry.area) + QLatin1Char('.') +
           rawValue(entry.reason);
}

// The upload dates by kind; anything but an object of numbers counts as no uploads at all.
json readLastUploaded(const UserDefaults& defaults) {
    const auto data = defaults.stored(preference::providerFailureLastUploaded);
    if (!data) {
        return json::object();
    }
    try {
        json object = json::parse(data->constBegin(), data->constEnd());
        if (!object.is_object()) {
            return json::object();
        }
        for (const auto& [kind, date] : object.items()) {
            // One value that is not a number discards the whole object. This is what lets
            // shouldQueue() read a date as a double without catching a type error.
            if (!date.is_number()) {
                return json::object();
            }
        }
        return object;
    } catch (const json::exception&) {
        return json::object();
    }
}

// The entry's id and date are left out of the body; they serve the local list and queue.
QByteArray encodeUpload(const ProviderFailureEntry& entry) {
    const json body = {
        {"provider", rawValue(entry.provider).toStdString()},
        {"area", rawValue(entry.area).toStdString()},
        {"reason", rawValue(entry.reason).toStdString()},
        {"app_version", entry.appVersion.toStdString()},
    };
    // The replace handler puts a substitute character where text is not valid UTF-8; the default
    // handler would throw instead.
    return QByteArray::fromStdString(body.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Any answer that reads as a receipt counts, whatever "recorded" says; one without it does not.
bool decodesAsReceipt(const QByteArray& body) {
    try {
        const json receipt = json::parse(body.constBegin(), body.constEnd());
        return receipt.is_object() && receipt.contains("recorded") &&
               receipt.at("recorded").is_boolean();
    } catch (const json::exception&) {
        return false;
    }
}

// The entry is taken by value so that the coroutine owns a copy while it is suspended. The backend
// is held by reference and must outlive the upload.
QCoro::Task<bool> uploadEntry(BackendClient& backend, ProviderFailureEntry entry) {
    BackendFunctionOptions options;
    options.body = encodeUpload(entry);
    const auto answer = co_await backend.invokeFunction(
        QString::fromLatin1(ProviderFailureDiagnosticsStore::functionName), std::move(options));
    co_return answer.has_value() && decodesAsReceipt(answer->body);
}

}  // namespace

ProviderFailureDiagnosticsStore::ProviderFailureDiagnosticsStore(UserDefaults& defaults,
                                                                 const Clock& clock,
                                                                 BackendClient* backend,
                                                                 SystemLog log, QString appVersion,
                                                                 QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      clock_(clock),
      backend_(backend),
      log_(std::move(log)),
      appVersion_(std::move(appVersion)) {
    // Unreadable data gives an empty list but is left in place.
    if (const auto data = defaults_.stored(preference::providerFailureEntries)) {
        entries_ = decodeProviderFailureEntries(*data).value_or(QList<ProviderFailureEntry>{});
    }
}

ProviderFailureDiagnosticsStore::~ProviderFailureDiagnosticsStore() {
    // Destroying an instance that is not the shared one must leave the shared pointer alone.
    if (sharedInstance == this) {
        sharedInstance = nullptr;
    }
}

ProviderFailureDiagnosticsStore* ProviderFailureDiagnosticsStore::shared() {
    return sharedInstance;
}

void ProviderFailureDiagnosticsStore::setShared(ProviderFailureDiagnosticsStore* instance) {
    sharedInstance = instance;
}

bool ProviderFailureDiagnosticsStore::sharingEnabled() const {
    return defaults_.value(preference::providerFailuresSharingEnabled);
}

// Switching on also sends entries left in the queue from before. Switching off leaves the queue
// stored, and flushPendingUploads() checks the setting before it starts.
void ProviderFailureDiagnosticsStore::setSharingEnabled(bool enabled) {
    defaults_.set(preference::providerFailuresSharingEnabled, enabled);
    if (enabled) {
        scheduleFlush();
    }
}

std::optional<ProviderFailureReason> ProviderFailureDiagnosticsStore::stripeReason(
    StripeSandboxError error) {
    switch (error) {
        // No reason means recordStripe() records nothing: no list entry, no log line and no
        // upload.
        case StripeSandboxError::invalidKey:
            return std::nullopt;
        case StripeSandboxError::missingKey:
            return ProviderFailureReason::configuration;
        case StripeSandboxError::network:
            return ProviderFailureReason::network;
        case StripeSandboxError::rejected:
            return ProviderFailureReason::rejected;
        case StripeSandboxError::permissionDenied:
            return ProviderFailureReason::permissionDenied;
        case StripeSandboxError::modeMismatch:
            return ProviderFailureReason::modeMismatch;
        case StripeSandboxError::invalidResponse:
            return ProviderFailureReason::invalidResponse;
        case StripeSandboxError::tooManyTransactions:
            return ProviderFailureReason::resultLimit;
        case StripeSandboxError::rateLimited:
            return ProviderFailureReason::rateLimited;
        case StripeSandboxError::unavailable:
            return ProviderFailureReason::unavailable;
    }
    return std::nullopt;
}

void ProviderFailureDiagnosticsStore::recordStripe(StripeSandboxError error,
                                                   ProviderFailureArea area) {
    if (const auto reason = stripeReason(error)) {
        record(ProviderFailureSource::stripe, area, *reason);
    }
}

void ProviderFailureDiagnosticsStore::recordRevenueCatFailure(ProviderFailureReason reason,
                                                              ProviderFailureArea area) {
    record(ProviderFailureSource::revenueCat, area, reason);
}

ProviderFailureReason ProviderFailureDiagnosticsStore::revenueCatReason(
    RevenueCatReportingError error) {
    switch (error) {
        case RevenueCatReportingError::notConnected:
        case RevenueCatReportingError::noProjects:
            return ProviderFailureReason::configuration;
        case RevenueCatReportingError::notFound:
            return ProviderFailureReason::notFound;
        case RevenueCatReportingError::invalidResponse:
            return ProviderFailureReason::invalidResponse;
        case RevenueCatReportingError::invalidRequest:
            return ProviderFailureReason::rejected;
        case RevenueCatReportingError::unauthorized:
            return ProviderFailureReason::unauthorized;
        case RevenueCatReportingError::accessDenied:
            return ProviderFailureReason::permissionDenied;
        case RevenueCatReportingError::rateLimited:
        case RevenueCatReportingError::deferred:  // never recorded; named for completeness
            return ProviderFailureReason::rateLimited;
        case RevenueCatReportingError::unavailable:
            return ProviderFailureReason::unavailable;
    }
    return ProviderFailureReason::unavailable;
}

ProviderFailureReason ProviderFailureDiagnosticsStore::revenueCatReason(
    const RevenueCatChartError& error) {
    // The error is a variant; any alternative other than a reporting error has no finer reason and
    // counts as unavailable.
    if (const auto* reportingError = std::get_if<RevenueCatReportingError>(&error)) {
        return revenueCatReason(*reportingError);
    }
    return ProviderFailureReason::unavailable;
}

// The category is matched exactly, case included, so "Not Found" would fall through to unavailable
// like any unknown text.
ProviderFailureReason ProviderFailureDiagnosticsStore::revenueCatReasonForSafeCategory(
    const QString& category) {
    if (category == QLatin1StringView("bad request")) {
        return ProviderFailureReason::rejected;
    }
    if (category == QLatin1StringView("access denied")) {
        return ProviderFailureReason::permissionDenied;
    }
    if (category == QLatin1StringView("unreadable response")) {
        return ProviderFailureReason::invalidResponse;
    }
    if (category == QLatin1StringView("not found")) {
        return ProviderFailureReason::notFound;
    }
    if (category == QLatin1StringView("rate limited")) {
        return ProviderFailureReason::rateLimited;
    }
    return ProviderFailureReason::unavailable;
}

void ProviderFailureDiagnosticsStore::clear() {
    // Raised before anything is removed. A flush waiting for its session or an answer holds the
    // old number and stops when it sees the difference, instead of writing the queue or an upload
    // date back.
    ++generation_;
    // Has to be read before the removals below. The notes are not part of the entry list, so with
    // an empty list setEntries() stays silent and this flag is what gets the change announced.
    const bool hadResets = defaults_.contains(preference::preferencesResets) ||
                           defaults_.contains(preference::droppedPreferenceValues);
    setEntries({});
    defaults_.remove(preference::providerFailureEntries);
    defaults_.remove(preference::providerFailureQueue);
    defaults_.remove(preference::providerFailureLastUploaded);
    // The sharing choice goes as well, so sharingEnabled() falls back to what the preference
    // yields with nothing stored.
    defaults_.remove(preference::providerFailuresSharingEnabled);
    defaults_.remove(preference::preferencesResets);
    defaults_.remove(preference::droppedPreferenceValues);
    if (hadResets) {
        Q_EMIT changed();
    }
}

// Puts the new date in front and copies the stored ones behind it until the cap is reached, so the
// oldest fall off the end. This relies on the stored array being newest first, which writing it
// this way maintains.
void ProviderFailureDiagnosticsStore::recordPreferencesReset() {
    json dates = json::array();
    dates.push_back(toReferenceSeconds(clock_.now()));
    for (const QDateTime& date : preferencesResets()) {
        if (static_cast<qsizetype>(dates.size()) >= maxPreferencesResets) {
            break;
        }
        dates.push_back(toReferenceSeconds(date));
    }
    defaults_.set(preference::preferencesResets, QByteArray::fromStdString(dates.dump()));
    Q_EMIT changed();
}

QList<QDateTime> ProviderFailureDiagnosticsStore::preferencesResets() const {
    QList<QDateTime> dates;
    const auto data = defaults_.stored(preference::preferencesResets);
    if (!data) {
        return dates;
    }
    try {
        const json array = json::parse(data->constBegin(), data->constEnd());
        if (!array.is_array()) {
            return dates;
        }
        for (const json& seconds : array) {
            // An element that is not a number, or gives no valid date, is skipped alone; text that
            // does not parse at all gives an empty list.
            if (seconds.is_number()) {
                if (const QDateTime date = fromReferenceSeconds(seconds.get<double>());
                    date.isValid()) {
                    dates.append(date);
                }
            }
        }
    } catch (const json::exception&) {
        return {};
    }
    return dates;
}

void ProviderFailureDiagnosticsStore::recordDroppedPreferenceValues(int count) {
    if (count <= 0) {
        return;
    }
    json notes = json::array();
    notes.push_back({{"date", toReferenceSeconds(clock_.now())}, {"count", count}});
    // Shares the cap of the reset dates, though the two lists are stored and counted separately.
    // With the new note already in the array, at most the cap less one of the old notes survive.
    for (const DroppedPreferenceValues& note : droppedPreferenceValues()) {
        if (static_cast<qsizetype>(notes.size()) >= maxPreferencesResets) {
            break;
        }
        notes.push_back({{"date", toReferenceSeconds(note.date)}, {"count", note.count}});
    }
    defaults_.set(preference::droppedPreferenceValues, QByteArray::fromStdString(notes.dump()));
    Q_EMIT changed();
}

QList<ProviderFailureDiagnosticsStore::DroppedPreferenceValues>
ProviderFailureDiagnosticsStore::droppedPreferenceValues() const {
    QList<DroppedPreferenceValues> notes;
    const auto data = defaults_.stored(preference::droppedPreferenceValues);
    if (!data) {
        return notes;
    }
    try {
        const json array = json::parse(data->constBegin(), data->constEnd());
        if (!array.is_array()) {
            return notes;
        }
        for (const json& note : array) {
            // Types are checked before reading, so one malformed note is skipped and the others
            // are kept. A fractional count such as 2.5 is not an integer and drops its note.
            if (!note.is_object() || !note.contains("date") || !note["date"].is_number() ||
                !note.contains("count") || !note["count"].is_number_integer()) {
                continue;
            }
            const QDateTime date = fromReferenceSeconds(note["date"].get<double>());
            const int count = note["count"].get<int>();
            if (date.isValid() && count > 0) {
                notes.append({date, count});
            }
        }
    } catch (const json::exception&) {
        return {};
    }
    return notes;
}

// Builds the text from the entries in memory, newest first because record() prepends, followed by
// the preferences notes. Dates use the default locale and the time zone of the injected clock.
QString ProviderFailureDiagnosticsStore::sanitizedExport() const {
    QStringList lines{
        QStringLiteral("VembaKrolt provider diagnostics (sanitized)"),
        QStringLiteral("App version: ") + appVersion_,
        QString(),
    };
    const QLocale locale;
    const QTimeZone zone = clock_.timeZone();
    for (const auto& entry : entries_) {
        lines.push_back(entry.supportLine(locale, zone));
    }
    lines += preferencesNoteLines(locale, zone);
    return lines.join(QLatin1Char('\n'));
}

QStringList ProviderFailureDiagnosticsStore::preferencesNoteLines(const QLocale& locale,
                                                                  const QTimeZone& zone) const {
    // The two kinds of preferences notes in one list, newest first.
    QList<std::pair<QDateTime, QString>> notes;
    for (const QDateTime& date : preferencesResets()) {
        notes.append({date, QStringLiteral("preferences reset (damaged file set aside)")});
    }
    for (const DroppedPreferenceValues& dropped : droppedPreferenceValues()) {
        notes.append({dropped.date,
                      dropped.count == 1
                          ? QStringLiteral("1 damaged preference value dropped (file copied aside)")
                          : QStringLiteral("%1 damaged preference values dropped (file copied "
                                           "aside)")
                                .arg(dropped.count)});
    }
    // Stable, so notes with the same time keep the order they were appended in: a reset comes
    // before dropped values.
    std::stable_sort(notes.begin(), notes.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList lines;
    for (const auto& [date, text] : notes) {
        lines.push_back(diagnosticsDateText(date, locale, zone) + QStringLiteral(" \u00B7 ") +
                        text);
    }
    return lines;
}

// Records locally whether or not sharing is on; the setting decides only about the queue. The
// order matters at the end: the queue is written before the flush is scheduled, because the flush
// reads it from the preferences.
void ProviderFailureDiagnosticsStore::record(ProviderFailureSource provider,
                                             ProviderFailureArea area,
                                             ProviderFailureReason reason) {
    const ProviderFailureEntry entry{QUuid::createUuid(), clock_.now(), provider, area, reason,
                                     appVersion_};
    QList<ProviderFailureEntry> updated = entries_;
    // Newest first, so cutting the list to its cap drops the oldest entries.
    updated.prepend(entry);
    if (updated.size() > maxEntries) {
        updated.resize(maxEntries);
    }
    setEntries(std::move(updated));
    defaults_.set(preference::providerFailureEntries, encodeProviderFailureEntries(entries_));

    log_.error(QStringLiteral("provider=%1 area=%2 reason=%3 version=%4")
                   .arg(rawValue(provider), rawValue(area), rawValue(reason), appVersion_));

    // The kind is checked here and not again at upload. Three failures of one kind recorded before
    // the first of them is uploaded are therefore all queued and all sent.
    if (!sharingEnabled() || !shouldQueue(entry)) {
        return;
    }
    QList<ProviderFailureEntry> queue = readQueue();
    queue.push_back(entry);
    // New entries go to the back, so the surplus is cut from the front, where the oldest wait. One
    // entry over the cap removes one.
    if (queue.size() > maxQueued) {
        queue.remove(0, queue.size() - maxQueued);
    }
    writeQueue(queue);
    scheduleFlush();
}

bool ProviderFailureDiagnosticsStore::shouldQueue(const ProviderFailureEntry& entry) const {
    const json lastUploaded = readLastUploaded(defaults_);
    const auto it = lastUploaded.find(kindKey(entry).toStdString());
    if (it == lastUploaded.end()) {
        return true;
    }
    // The cast to a double relies on readLastUploaded() having refused values that are not
    // numbers.
    const QDateTime uploaded = fromReferenceSeconds(it->get<double>());
    if (!uploaded.isValid()) {
        return true;
    }
    // The difference is in milliseconds, hence the factor of 1000. A failure exactly one interval
    // after the last upload is queued again.
    return uploaded.msecsTo(entry.date) >= repeatIntervalSeconds * 1000;
}

void ProviderFailureDiagnosticsStore::scheduleFlush() {
    // The upload runs as a task of its own on a later turn of the event loop: the caller never
    // waits for it.
    QTimer::singleShot(0, this, [this] { flushPendingUploads(); });
}

// Sends the queue one entry at a time until it is empty, an upload fails or the store is cleared.
// The store may be destroyed during any co_await, so after each one `self` is tested before a
// member is touched.
QCoro::Task<> ProviderFailureDiagnosticsStore::flushPendingUploads() {
    if (!sharingEnabled() || isUploading_ || flushStarting_ || backend_ == nullptr) {
        co_return;
    }
    // Covers the wait for the session, when isUploading_ is still false. Without it a second call
    // in that time would start a parallel flush and send the same entry twice. It emits no signal,
    // unlike setUploading().
    flushStarting_ = true;
    QPointer<ProviderFailureDiagnosticsStore> self(this);
    // Bound before the first suspension so that the loop need not go through the member each time.
    BackendClient& backend = *backend_;
    const std::uint64_t generation = generation_;

    const auto session = co_await backend.storedSession();
    if (!self) {
        co_return;
    }
    // Reset before the checks below; otherwise returning without a session would block later
    // flushes for good. The queue stays stored for the next one.
    flushStarting_ = false;
    if (!session || generation != generation_) {
        co_return;
    }

    setUploading(true);
    while (true) {
        // The stored queue is read afresh for every entry, so that records appended while an
        // upload awaits its answer are kept and uploaded in turn.
        const QList<ProviderFailureEntry> queue = readQueue();
        if (queue.isEmpty()) {
            break;
        }
        // Refers into `queue`, a local of this pass that stays alive across the co_await, even
        // when the stored queue changes meanwhile.
        const ProviderFailureEntry& entry = queue.first();
        const bool uploaded = co_await uploadEntry(backend, entry);
        if (!self) {
            co_return;
        }
        if (generation != generation_) {
            break;  // cleared meanwhile: nothing is written back
        }
        if (!uploaded) {
            log_.error(QStringLiteral("provider diagnostic upload failed; category=%1")
                           .arg(rawValue(entry.reason)));
            // The failed entry stays at the front, and this loop does not try again. The next
            // scheduled flush, after a newly queued failure or switching sharing on, begins with
            // it.
            break;
        }
        // Read again because record() may have appended entries or trimmed the front during the
        // upload. Writing back the earlier copy would lose the new ones, and removing by position
        // could hit the wrong one, so the entry is found by its id.
        QList<ProviderFailureEntry> remaining = readQueue();
        for (qsizetype i = 0; i < remaining.size(); ++i) {
            if (remaining[i].id == entry.id) {
                remaining.removeAt(i);
                break;
            }
        }
        writeQueue(remaining);
        json lastUploaded = readLastUploaded(defaults_);
        // The date is the time the upload succeeded, not that of the failure, so the repeat
        // interval runs from the upload.
        lastUploaded[kindKey(entry).toStdString()] = toReferenceSeconds(clock_.now());
        defaults_.set(preference::providerFailureLastUploaded,
                      QByteArray::fromStdString(
                          lastUploaded.dump(-1, ' ', false, json::error_handler_t::replace)));
    }
    // Reached from each break, also after a clear, so the uploading state cannot stay set while
    // the store lives.
    setUploading(false);
}

QList<ProviderFailureEntry> ProviderFailureDiagnosticsStore::readQueue() const {
    const auto data = defaults_.stored(preference::providerFailureQueue);
    if (!data) {
        return {};
    }
    // A queue that cannot be decoded counts as empty, and the next writeQueue() replaces it.
    return decodeProviderFailureEntries(*data).value_or(QList<ProviderFailureEntry>{});
}

void ProviderFailureDiagnosticsStore::writeQueue(const QList<ProviderFailureEntry>& queue) {
    defaults_.set(preference::providerFailureQueue, encodeProviderFailureEntries(queue));
}

// Changes the list in memory and announces it; saving is left to the caller. An equal list emits
// nothing, so clearing an already empty one is silent here.
void ProviderFailureDiagnosticsStore::setEntries(QList<ProviderFailureEntry> entries) {
    if (entries == entries_) {
        return;
    }
    entries_ = std::move(entries);
    Q_EMIT changed();
}

void ProviderFailureDiagnosticsStore::setUploading(bool uploading) {
    if (uploading == isUploading_) {
        return;
    }
    isUploading_ = uploading;
    Q_EMIT changed();
}

}  // namespace vk
