#include "platform/network/LoadedHttpClient.h"

#include "common/LoopbackServer.h"
#include "common/TaskRunner.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace vk::test {
namespace {

using namespace std::chrono_literals;

const QString networkModulePath = QStringLiteral(VK_NETWORK_MODULE);

HttpRequest get(const QByteArray& url) {
    HttpRequest request;
    request.url = QUrl::fromEncoded(url, QUrl::StrictMode);
    request.timeout = 10s;
    return request;
}

// The network module is found where the program looks for it, loads on the first request, and its
// client carries that request and the next ones.
TEST(LoadedHttpClient, LoadsTheModuleOnTheFirstRequestAndSendsThroughIt) {
    ASSERT_TRUE(QFileInfo::exists(networkModulePath)) << qPrintable(networkModulePath);
    LoopbackServer server;
    server.on("GET", "/v1/balance",
              [](const LoopbackRequest&) { return LoopbackReply(200, R"({"object":"balance"})"); });
    LoadedHttpClient client(
        {QStringLiteral("/nonexistent/libvembakrolt-network.so"), networkModulePath});
    for (int round = 0; round < 2; ++round) {
        const auto result = runTask(client.send(get(server.baseUrl() + "/v1/balance")));
        ASSERT_TRUE(result && *result) << "round " << round;
        EXPECT_EQ((*result)->status, 200);
        EXPECT_EQ((*result)->body, QByteArray(R"({"object":"balance"})"));
    }
    EXPECT_EQ(server.requests().size(), 2U);
}

// No module, or a file that is no module: every request fails as a network that is down would,
// and nothing is sent.
TEST(LoadedHttpClient, WithoutAModuleEveryRequestIsATransportFailure) {
    LoopbackServer server;
    const QString notAModule = QCoreApplication::applicationFilePath();
    for (const QStringList& paths :
         {QStringList{}, QStringList{QStringLiteral("/nonexistent/libvembakrolt-network.so")},
          QStringList{notAModule}}) {
        LoadedHttpClient client(paths);
        for (int round = 0; round < 2; ++round) {
            const auto result = runTask(client.send(get(server.baseUrl() + "/v1/balance")));
            ASSERT_TRUE(result);
            ASSERT_FALSE(*result);
            EXPECT_EQ(result->error().kind, HttpErrorKind::transport);
        }
    }
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace vk::test
