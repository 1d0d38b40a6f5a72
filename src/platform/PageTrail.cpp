#include "platform/PageTrail.h"

#include <utility>

namespace vk {

PageTrail::PageTrail(QLatin1StringView listing, SystemLog log)
    : listing_(listing), log_(std::move(log)) {}

bool PageTrail::enter(QByteArrayView page) {
    const QByteArray text = page.toByteArray();
    if (pages_.contains(text)) {
        // The page's text stays out of the log: it may carry a customer's identifier.
        log_.write(SystemLogLevel::warning,
                   QStringLiteral("%1 listing ended: a page named one already read as the next")
                       .arg(listing_));
        return false;
    }
    pages_.insert(text);
    return true;
}

}  // namespace vk
