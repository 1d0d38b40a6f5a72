#pragma once

#include "platform/KeychainWorker.h"
#include "storage/EncryptedReportingArchive.h"

#include <QObject>
#include <QPointer>

#include <utility>

namespace vk {

// Writes a record of the archive away from the main thread. Encoding and sealing a large report
// takes tens of milliseconds and the archive key may need the keyring (which can sit at an unlock
// prompt), so the save runs on the keychain worker: one piece of work at a time, in the order the
// saves were started, so an older report never lands over a newer one. `done(saved)` then runs on
// `context`'s thread, again in save order; it is dropped when `context` is gone by then.
template <ReportingArchiveRecord T, typename Done>
void saveInBackground(KeychainWorker& worker, const EncryptedReportingArchive& archive, T record,
                      QString key, QObject* context, Done done) {
    worker
        .start([archive, record = std::move(record), key = std::move(key)] {
            return archive.save(record, key).has_value();
        })
        .then(context, [guard = QPointer<QObject>(context), done = std::move(done)](bool saved) {
            if (guard) {
                done(saved);
            }
        });
}

}  // namespace vk
