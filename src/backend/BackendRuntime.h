#pragma once

#include "backend/BackendClient.h"
#include "backend/HttpBackendClient.h"

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace vk {

// The one process-wide place for the hosted backend: its configuration, the single client, the
// application's three authentication callback URLs with their matchers, and the flag of a running
// OAuth web sign-in. It has no instances.
//
// The client and the configuration are read once; every other member is used on the main thread.
class BackendRuntime {
public:
    BackendRuntime() = delete;

    // Hosted projects live at https://<project>.supabase.co; the bare domain is not a project.
    static constexpr auto serviceDomain = "supabase.co";
    static constexpr auto backendUrlKey = "BACKEND_URL";
    static constexpr auto publishableKeyKey = "BACKEND_PUBLISHABLE_KEY";
    // Marks a key that was never filled in.
    static constexpr auto placeholderMarker = "REPLACE_WITH";

    struct ConfiguredValues {
        QString url;
        QString publishableKey;

        friend bool operator==(const ConfiguredValues&, const ConfiguredValues&) = default;
    };

    // The shared client: the one the application installed at start-up; absent before that and
    // when the configuration is missing or invalid.
    static std::shared_ptr<BackendClient> client();
    // Installs the shared client; the application does this once, before anything reads it.
    static void installClient(std::shared_ptr<BackendClient> client);
    // A client on the given collaborators, configured from the environment and the compiled-in
    // information list; absent when that configuration is missing or invalid. Nothing is logged
    // either way.
    static std::shared_ptr<BackendClient> makeClient(HttpBackendClient::Dependencies dependencies);

    // Each key is taken from the environment when it is set there (even when that value is
    // invalid), otherwise from the information list when the value there is text. The URL must be
    // an https URL on a project host of the service domain, and the key must be neither blank nor
    // a placeholder. Both texts come back as read, untrimmed.
    static std::optional<ConfiguredValues> configuredValues(const QVariantMap& infoDictionary,
                                                            const QProcessEnvironment& environment);

    // The information list compiled into this build: BACKEND_URL and BACKEND_PUBLISHABLE_KEY when
    // the build set them, nothing else.
    static QVariantMap mainInfoDictionary();

    static const QUrl& recoveryRedirectURL();
    static const QUrl& emailVerificationRedirectURL();
    static const QUrl& oauthRedirectURL();

    // A URL matches when its scheme, host and path equal the constant's; the query and fragment
    // (where the backend appends its codes) are ignored.
    static bool isRecoveryURL(const QUrl& url);
    static bool isEmailVerificationURL(const QUrl& url);
    static bool isOAuthCallbackURL(const QUrl& url);

    static bool isOAuthSessionActive() { return oauthSessionActive_; }
    static void beginOAuthSession() { oauthSessionActive_ = true; }
    static void endOAuthSession() { oauthSessionActive_ = false; }

    // Passes an OAuth callback (when no web sign-in waits for it itself) or a recovery link to
    // the shared client; any other URL, and every URL while there is no client, is ignored.
    static void handleAuthURL(const QUrl& url);
    // The same with the client given, so that the routing can be exercised without the shared one.
    static void handleAuthURL(const QUrl& url, BackendClient* client);

private:
    static inline bool oauthSessionActive_ = false;
};

}  // namespace vk
