// The network module of the purchase-alert end to ends, put beside a copy of the real program in
// place of the network module it ships with: the application's own HTTP client, with requests to
// Stripe's API origin sent to the loopback stand-in whose origin VK_E2E_STRIPE_ORIGIN names
// ("http://127.0.0.1:<port>"), and requests to RevenueCat's API origin to the one
// VK_E2E_REVENUECAT_ORIGIN names. Requests to any other host, or to a provider whose variable is
// not set, fail as a network that is down would, so nothing of the test leaves the computer. The
// program itself is not changed and knows nothing of this.
#include "platform/NetworkHttpClient.h"
#include "platform/network/NetworkModuleEntry.h"

#include <QString>
#include <QUrl>

#include <memory>

namespace {

class LoopbackStripeHttpClient final : public vk::HttpClient {
public:
    LoopbackStripeHttpClient()
        : stripe_(qEnvironmentVariable("VK_E2E_STRIPE_ORIGIN")),
          revenueCat_(qEnvironmentVariable("VK_E2E_REVENUECAT_ORIGIN")),
          inner_(std::make_unique<vk::NetworkHttpClient>()) {}

    QCoro::Task<vk::HttpResult> send(vk::HttpRequest request) override {
        const QUrl& url = request.url;
        const QUrl* standIn = nullptr;
        if (url.scheme() == QLatin1String("https") && url.port() == -1) {
            if (url.host() == QLatin1String("api.stripe.com")) {
                standIn = &stripe_;
            } else if (url.host() == QLatin1String("api.revenuecat.com")) {
                standIn = &revenueCat_;
            }
        }
        if (standIn == nullptr || standIn->host() != QLatin1String("127.0.0.1")) {
            co_return std::unexpected(vk::HttpError{vk::HttpErrorKind::transport});
        }
        request.url.setScheme(standIn->scheme());
        request.url.setHost(standIn->host());
        request.url.setPort(standIn->port());
        co_return co_await inner_->send(std::move(request));
    }

private:
    QUrl stripe_;
    QUrl revenueCat_;
    std::unique_ptr<vk::NetworkHttpClient> inner_;
};

}  // namespace

extern "C" Q_DECL_EXPORT vk::HttpClient* vk_create_http_client() {
    return new LoopbackStripeHttpClient();
}
