#pragma once

// An instant in UTC from milliseconds since the epoch, as the stored reports and Stripe's clock
// readings hold them.

#include <QDateTime>
#include <QTimeZone>

namespace vk::test {

inline QDateTime atMSecs(qint64 msecs) {
    return QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::utc());
}

}  // namespace vk::test
