// The network module of the purchase-alert end to end, put beside a copy of the real program in
// place of the network module it ships with: the application's own HTTP client, with requests to
// Stripe's API origin sent to the loopback stand-in whose origin VK_E2E_STRIPE_ORIGIN names
// ("http://127.0.0.1:<port>"). Requests to any other host fail as a network that is down would, so
// nothing of the test leaves the computer. The program itself is not changed and knows nothing of
// this.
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
          inner_(std::make_unique<vk::NetworkHttpClient>()) {}

    QCoro::Task<vk::HttpResult> send(vk::HttpRequest request) override {
        const QUrl& url = request.url;
        const bool toStripe = url.scheme() == QLatin1String("https") &&
                              url.host() == QLatin1String("api.stripe.com") && url.port() == -1;
        if (!toStripe || stripe_.host() != QLatin1String("127.0.0.1")) {
            co_return std::unexpected(vk::HttpError{vk::HttpErrorKind::transport});
        }
        request.url.setScheme(stripe_.scheme());
        request.url.setHost(stripe_.host());
        request.url.setPort(stripe_.port());
        co_return co_await inner_->send(std::move(request));
    }

private:
    QUrl stripe_;
    std::unique_ptr<vk::NetworkHttpClient> inner_;
};

}  // namespace

extern "C" Q_DECL_EXPORT vk::HttpClient* vk_create_http_client() {
    return new LoopbackStripeHttpClient();
}
