#pragma once

#include "platform/FutureContinuation.h"
#include "platform/KeychainWorker.h"
#include "storage/EncryptedReportingArchive.h"

#include <QFileInfo>
#include <QObject>

#include <utility>

namespace vk {

// Writes a record of the archive away from the main thread. Encoding and sealing a large report
// takes tens of milliseconds and the archive key may need the keyring (which can sit at an unlock
// prompt), so the save runs on the keychain worker: one piece of work at a time, in the order the
// saves were started, so an older report never lands over a newer one. `done(saved)` then runs on
// the main thread, again in save order; it is dropped when `context` is gone by then.
//
// `keepExisting`: a record already stored under `key` stays as it is (and counts as saved); for a
// report that knows less than the one it would replace.
template <ReportingArchiveRecord T, typename Done>
void saveInBackground(KeychainWorker& worker, const EncryptedReportingArchive& archive, T record,
                      QString key, QObject* context, Done done, bool keepExisting = false) {
    QFuture<bool> saved =
        worker.start([archive, record = std::move(record), key = std::move(key), keepExisting] {
            if (keepExisting && QFileInfo::exists(archive.archivePath(key))) {
                return true;
            }
            return archive.save(record, key).has_value();
        });
    // The answer goes to `context` alone: the save may well end after it, and after the
    // application object too when it finishes during the exit.
    whenFinished(std::move(saved), context, std::move(done));
}

}  // namespace vk
