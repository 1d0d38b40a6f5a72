/*
 * Holds the process-wide backend client, checks the configuration it is built from, and routes
 * authentication URLs to it. makeClient reads the settings, with the environment ahead of the
 * compiled-in list, and builds a client only from values that pass all checks; installClient then
 * has to store it before client() can return it. Incoming URLs are compared with fixed redirect
 * URLs, and the flag of a running OAuth sign-in decides whether a callback is passed on.
 */
#include "backend/BackendRuntime.h"

#include "backend/HttpBackendClient.h"
#include "platform/AppInfo.h"

#include <QMetaType>

namespace vk {

namespace {

// The environment's value whenever the key is set there, valid or not; otherwise the information
// list's value when it is text.
std::optional<QString> lookUp(const char* key, const QVariantMap& infoDictionary,
                              const QProcessEnvironment& environment) {
    const QString name = QString::fromLatin1(key);
    // Tests for presence, not content: a variable set to empty text still hides the information
    // list's value, and for the URL or the key this then fails the checks in configuredValues.
    if (environment.contains(name)) {
        return environment.value(name);
    }
    const auto found = infoDictionary.constFind(name);
    if (found != infoDictionary.constEnd() && found->typeId() == QMetaType::QString) {
        return found->toString();
    }
    return std::nullopt;
}

// The comparison is exact on all three parts, so a path of "/callback/" does not match
// "/callback". A port or user name in the URL is not compared.
bool matches(const QUrl& url, const QUrl& constant) {
    return url.scheme() == constant.scheme() && url.host() == constant.host() &&
           url.path() == constant.path();
}

}  // namespace

std::optional<BackendRuntime::ConfiguredValues> BackendRuntime::configuredValues(
    const QVariantMap& infoDictionary, const QProcessEnvironment& environment) {
    const std::optional<QString> url = lookUp(backendUrlKey, infoDictionary, environment);
    const std::optional<QString> key = lookUp(publishableKeyKey, infoDictionary, environment);
    if (!url || !key) {
        return std::nullopt;
    }
    const QUrl parsed(*url, QUrl::StrictMode);
    if (!parsed.isValid()) {
        return std::nullopt;
    }
    // QUrl lower-cases the scheme, so the exact text is read from the value itself.
    const qsizetype colon = url->indexOf(QLatin1Char(':'));
    if (colon < 0 || QStringView(*url).left(colon) != QLatin1String("https")) {
        return std::nullopt;
    }
    const QString host = parsed.host();
    // The leading dot demands a label of its own before the domain: "abc.supabase.co" passes,
    // while "supabase.co" and "notsupabase.co" do not.
    if (host.isEmpty() || !host.endsWith(QLatin1Char('.') + QLatin1String(serviceDomain))) {
        return std::nullopt;
    }
    // The marker counts anywhere in the key, not just at its start.
    if (key->contains(QLatin1String(placeholderMarker))) {
        return std::nullopt;
    }
    if (key->trimmed().isEmpty()) {
        return std::nullopt;
    }
    return ConfiguredValues{*url, *key};
}

QVariantMap BackendRuntime::mainInfoDictionary() {
    // The build's information list leaves out what the build left empty.
    QVariantMap values;
    for (const char* key : {backendUrlKey, publishableKeyKey}) {
        const QString name = QString::fromLatin1(key);
        if (const std::optional<QString> value = AppInfo::main().value(name)) {
            values.insert(name, *value);
        }
    }
    return values;
}

namespace {

// Deliberately never destroyed: the client's network manager must not be torn down after the
// application object at exit.
std::shared_ptr<BackendClient>& installedClient() {
    // Created on first use and holding a null pointer until installClient assigns through the
    // returned reference.
    static auto* const installed = new std::shared_ptr<BackendClient>();
    return *installed;
}

}  // namespace

std::shared_ptr<BackendClient> BackendRuntime::client() {
    return installedClient();
}

void BackendRuntime::installClient(std::shared_ptr<BackendClient> client) {
    // Drops this place's share in an earlier client; whoever still holds a shared pointer to that
    // one keeps it alive.
    installedClient() = std::move(client);
}

std::shared_ptr<BackendClient> BackendRuntime::makeClient(
    HttpBackendClient::Dependencies dependencies) {
    const auto values =
        configuredValues(mainInfoDictionary(), QProcessEnvironment::systemEnvironment());
    if (!values) {
        return nullptr;
    }
    // The checked values are carried as text, so the URL is parsed again here, in the same strict
    // mode.
    const QUrl url(values->url, QUrl::StrictMode);
    if (!url.isValid()) {
        return nullptr;
    }
    return HttpBackendClient::create(url, values->publishableKey, std::move(dependencies));
}

const QUrl& BackendRuntime::recoveryRedirectURL() {
    static const QUrl url(QStringLiteral("vembakrolt://auth/recovery"));
    return url;
}

const QUrl& BackendRuntime::emailVerificationRedirectURL() {
    static const QUrl url(QStringLiteral("vembakrolt://auth/verified"));
    return url;
}

const QUrl& BackendRuntime::oauthRedirectURL() {
    static const QUrl url(QStringLiteral("vembakrolt://auth/callback"));
    return url;
}

bool BackendRuntime::isRecoveryURL(const QUrl& url) {
    return matches(url, recoveryRedirectURL());
}

bool BackendRuntime::isEmailVerificationURL(const QUrl& url) {
    return matches(url, emailVerificationRedirectURL());
}

bool BackendRuntime::isOAuthCallbackURL(const QUrl& url) {
    return matches(url, oauthRedirectURL());
}

void BackendRuntime::handleAuthURL(const QUrl& url) {
    // The temporary shared pointer lives until the call returns, which keeps the raw pointer valid
    // throughout it.
    handleAuthURL(url, client().get());
}

// An OAuth callback is dropped while a web sign-in runs, since passing it on would have it handled
// twice. A recovery link goes through regardless of that flag, and an e-mail-verification URL is
// not forwarded from here.
void BackendRuntime::handleAuthURL(const QUrl& url, BackendClient* client) {
    if (isOAuthCallbackURL(url)) {
        if (oauthSessionActive_) {
            return;  // the running web sign-in receives this callback itself
        }
    } else if (!isRecoveryURL(url)) {
        return;
    }
    if (client != nullptr) {
        client->handleCallbackUrl(url);
    }
}

}  // namespace vk
