// Callback URLs as they arrive from outside (the scheme handler's command line, relayed by the
// single-instance socket): the router, the RevenueCat OAuth callback check and the account
// links' classification. A URL the router lets in must encode to text that parses again, encodes
// to the same bytes, is routed the same way and gives the same authorisation code. (Equality of
// the two QUrl objects is too strong: QUrl keeps a "#" inside a fragment as received but writes
// it as "%23", and keeps that form when it reads it back.)

#include "FuzzSupport.h"

#include "backend/BackendOAuthWebSession.h"
#include "backend/BackendRuntime.h"
#include "platform/CallbackUrlRouter.h"
#include "revenuecat/RevenueCatOAuthFlow.h"
#include "revenuecat/RevenueCatOAuthTransaction.h"

#include <QDateTime>
#include <QObject>
#include <QTimeZone>
#include <QUrl>

#include <optional>

namespace {

using vk::CallbackUrlRouter;
using vk::fuzz::check;

// The URL the router hands on, and how it routed it, with the RevenueCat sign-in waiting.
struct Routed {
    CallbackUrlRouter::Outcome outcome = CallbackUrlRouter::Outcome::rejected;
    std::optional<QUrl> url;
};

template <class Input>
Routed route(const Input& input) {
    CallbackUrlRouter router;
    Routed routed;
    router.claim(vk::RevenueCatOAuthFlow::appCallbackURI(),
                 [&routed](const QUrl& url) { routed.url = url; });
    QObject::connect(&router, &CallbackUrlRouter::unclaimedUrlReceived,
                     [&routed](const QUrl& url) { routed.url = url; });
    routed.outcome = router.route(input);
    return routed;
}

const vk::RevenueCatOAuthTransaction& transaction() {
    static const vk::RevenueCatOAuthTransaction pending{
        QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"),
        QStringLiteral("BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB"),
        vk::RevenueCatOAuthFlow::appCallbackURI(),
        QDateTime(QDate(2026, 3, 15), QTime(12, 0), QTimeZone::utc()),
    };
    return pending;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Routed routed = route(vk::fuzz::input(data, size));
    if (routed.outcome == CallbackUrlRouter::Outcome::rejected) {
        check(!routed.url, "a rejected URL reaches nobody");
        return 0;
    }
    check(routed.url.has_value(), "an accepted URL reaches its receiver");
    const QUrl& url = *routed.url;

    const QByteArray encoded = url.toEncoded();
    const QUrl reparsed = QUrl::fromEncoded(encoded, QUrl::StrictMode);
    check(reparsed.isValid(), "an encoded callback URL parses");
    check(reparsed.toEncoded() == encoded, "callback URL bytes of the second round");
    check(route(QByteArrayView(encoded)).outcome == routed.outcome, "routed the same way again");

    const QDateTime now = transaction().createdAt.addSecs(30);
    check(vk::RevenueCatOAuthFlow::authorizationCode(url, transaction(), now) ==
              vk::RevenueCatOAuthFlow::authorizationCode(reparsed, transaction(), now),
          "the same authorisation code from the encoded URL");
    (void)vk::BackendOAuthWebSession::expectedState(url);
    (void)vk::BackendRuntime::isOAuthCallbackURL(url);
    (void)vk::BackendRuntime::isRecoveryURL(url);
    (void)vk::BackendRuntime::isEmailVerificationURL(url);
    return 0;
}
