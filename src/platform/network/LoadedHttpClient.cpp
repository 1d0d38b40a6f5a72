/*
 * Forwards requests to a client that a shared module makes on the first send(), and decides which
 * client the rest of the program is given. client() tries the module once and keeps the result,
 * even a null one, which send() answers with a transport error. makeHttpClient() runs the
 * installed maker if there is one, under a mutex shared with the installer.
 */
#include "platform/network/LoadedHttpClient.h"

#include "platform/modules/OwnModule.h"
#include "platform/network/NetworkModuleEntry.h"

#include <utility>

namespace vk {

namespace {

std::mutex makerMutex;

std::function<std::shared_ptr<HttpClient>()>& installedMaker() {
    static std::function<std::shared_ptr<HttpClient>()> maker;
    return maker;
}

std::unique_ptr<HttpClient> fromModule(const QStringList& paths) {
    return own_module::create<HttpClient, VkCreateHttpClient>(
        paths, vkCreateHttpClientSymbol,
        {QStringLiteral("network module"), QStringLiteral("client"), QStringLiteral("network"),
         SystemLogLevel::error});
}

QCoro::Task<HttpResult> unavailable() {
    co_return std::unexpected(HttpError{HttpErrorKind::transport});
}

}  // namespace

QStringList LoadedHttpClient::defaultModulePaths() {
    return own_module::defaultPaths(QStringLiteral("network"));
}

LoadedHttpClient::LoadedHttpClient(QStringList modulePaths)
    : modulePaths_(std::move(modulePaths)) {}

LoadedHttpClient::~LoadedHttpClient() = default;

// Concurrent first callers wait in call_once until client_ is set; a failed load leaves it null
// and is not tried again.
HttpClient* LoadedHttpClient::client() {
    // A client shared with workers may get its first request on any thread.
    std::call_once(made_, [this] { client_ = fromModule(modulePaths_); });
    return client_.get();
}

QCoro::Task<HttpResult> LoadedHttpClient::send(HttpRequest request) {
    if (HttpClient* const made = client()) {
        return made->send(std::move(request));
    }
    return unavailable();
}

std::shared_ptr<HttpClient> makeHttpClient() {
    // Copied under the lock but called after its release, so a maker may itself use these
    // functions without a deadlock.
    std::function<std::shared_ptr<HttpClient>()> maker;
    {
        const std::lock_guard lock(makerMutex);
        maker = installedMaker();
    }
    return maker ? maker() : std::make_shared<LoadedHttpClient>();
}

void installHttpClientMaker(std::function<std::shared_ptr<HttpClient>()> maker) {
    const std::lock_guard lock(makerMutex);
    installedMaker() = std::move(maker);
}

}  // namespace vk
