/*
 * Takes in URLs, drops those with a foreign scheme or too great an encoded size, and passes each
 * accepted one either to one waiting handler or to a signal. Text is parsed strictly and then
 * follows the same path as a ready-made QUrl. Waiting claims share one vector in order of
 * registration, which routing searches from the back.
 */
#include "platform/CallbackUrlRouter.h"

#include <QByteArray>

#include <utility>

namespace vk {

namespace {

bool hasOwnScheme(const QUrl& url) {
    // QUrl keeps schemes in lower case, so "VembaKrolt:" is this scheme as well.
    return url.isValid() && url.scheme() == CallbackUrlRouter::scheme;
}

}  // namespace

CallbackUrlRouter::CallbackUrlRouter(QObject* parent) : QObject(parent) {}

CallbackUrlRouter::Outcome CallbackUrlRouter::route(QByteArrayView encodedUrl) {
    // Checked before parsing, so oversized text is neither copied nor parsed.
    if (encodedUrl.size() > maxUrlBytes) {
        return Outcome::rejected;
    }
    return route(
        QUrl::fromEncoded(QByteArray(encodedUrl.data(), encodedUrl.size()), QUrl::StrictMode));
}

CallbackUrlRouter::Outcome CallbackUrlRouter::route(const QUrl& url) {
    if (!hasOwnScheme(url) || url.toEncoded().size() > maxUrlBytes) {
        return Outcome::rejected;
    }
    for (auto it = claims_.rbegin(); it != claims_.rend(); ++it) {
        if (leadsTo(url, it->target)) {
            // Moved out first, because erasing the claim destroys the handler stored in it.
            Handler handler = std::move(it->handler);
            // A reverse iterator's base() points one element past its own, hence the std::next:
            // with three claims and a match on the newest, this erases index 2.
            claims_.erase(std::next(it).base());
            // Called after the claim is gone, so the handler may claim again.
            handler(url);
            return Outcome::claimed;
        }
    }
    Q_EMIT unclaimedUrlReceived(url);
    return Outcome::unclaimed;
}

CallbackUrlRouter::ClaimId CallbackUrlRouter::claim(const QUrl& target, Handler handler) {
    if (!hasOwnScheme(target) || !handler) {
        return 0;
    }
    const ClaimId id = nextId_++;
    claims_.push_back(Claim{id, target, std::move(handler)});
    return id;
}

void CallbackUrlRouter::releaseClaim(ClaimId id) {
    std::erase_if(claims_, [id](const Claim& claim) { return claim.id == id; });
}

bool CallbackUrlRouter::leadsTo(const QUrl& url, const QUrl& target) {
    return url.isValid() && target.isValid() &&
           url.scheme().compare(target.scheme(), Qt::CaseInsensitive) == 0 &&
           url.host().compare(target.host(), Qt::CaseInsensitive) == 0 &&
           url.port() == target.port() &&
           url.path(QUrl::FullyEncoded) == target.path(QUrl::FullyEncoded);
}

}  // namespace vk
