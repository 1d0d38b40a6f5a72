#pragma once

#include "platform/SystemLog.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1StringView>
#include <QSet>

namespace vk {

// The pages one listing has read, each named by the text that asks for it (its URL). A provider
// page whose link names the page just read, or one read before it, as the next would have the
// listing read the same pages again and again up to its page cap, and do so at every refresh:
// such a link ends the listing at once instead. How it ends is the listing's to say: one whose
// part would make a wrong figure (the projects of a total, a list of payments) fails as an
// invalid answer; one whose part is still of use (the customers whose events are looked up) ends
// quietly with what it holds.
//
// A plain value, so that a listing read over several calls carries its trail along.
class PageTrail {
public:
    // `listing` names the listing in the log line (a fixed word, never an identifier);
    // `log` is where that line goes.
    explicit PageTrail(QLatin1StringView listing,
                       SystemLog log = SystemLog(QStringLiteral("paging")));
    PageTrail() : PageTrail(QLatin1StringView("list")) {}

    // Counts `page` as read by this listing. False when the listing has read it already: the
    // listing is to end there, and the log says so (once, since the listing ends).
    [[nodiscard]] bool enter(QByteArrayView page);

private:
    QLatin1StringView listing_;
    SystemLog log_;
    QSet<QByteArray> pages_;
};

}  // namespace vk
