#include "common/LoopbackServer.h"
#include "common/TestCeiling.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

#include <string>

namespace vk::test {
namespace {

// The raw answer to one GET of `path` that offers `acceptEncoding`, read until the server closes
// the connection (it serves one request per connection).
QByteArray rawAnswer(const LoopbackServer& server, const QByteArray& path,
                     const QByteArray& acceptEncoding) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(server.port()));
    const int wait = waitCeiling();
    if (!socket.waitForConnected(wait)) {
        return {};
    }
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: " +
                 acceptEncoding + "\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(wait)) {
        answer += socket.readAll();
    }
    return answer + socket.readAll();
}

// Qt offers brotli and gzip on every request; an answer compressed for it would make the
// benchmarks time the server's compressor. Every answer goes out as the handler wrote it, and the
// request's record still shows what the client offered.
TEST(LoopbackServerTest, AnswersAsWrittenWhateverEncodingTheClientOffers) {
    LoopbackServer server;
    const std::string body = R"({"object":"list","data":[)" + std::string(4096, ' ') + "]}";
    server.on("GET", "/v1/list", [&body](const LoopbackRequest&) {
        return LoopbackReply{200, body};
    });

    for (const QByteArray& offered : {QByteArray("br"), QByteArray("gzip, deflate, br"),
                                      QByteArray("gzip"), QByteArray("identity")}) {
        SCOPED_TRACE(offered.toStdString());
        const QByteArray answer = rawAnswer(server, "/v1/list", offered);
        ASSERT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.left(200).toStdString();
        EXPECT_FALSE(answer.toLower().contains("content-encoding"));
        EXPECT_TRUE(answer.endsWith(QByteArray::fromStdString(body)));
        EXPECT_EQ(server.requests().back().header("accept-encoding"), offered.toStdString());
    }
}

}  // namespace
}  // namespace vk::test
