// What a client sends to the per-user local sockets, as their servers read it: the single-instance
// frame (a 4-byte big-endian length, then lines of links or the word "activate") and the widget
// host's line ("reload\n", "gallery\n"). The bytes come in the pieces the client's writes and the
// kernel happen to make, each turn of reading ending when nothing more has come; the server reads
// them with its own turn and the reader it is given. Whatever comes, a turn never asks for no
// bytes (a zero-length read would pass for a closed peer), never reads past what the message may
// take, and ends as the bytes say: a whole message equal to what was sent, a refusal, or a peer
// that closed too early. A whole single-instance frame asks for at most its capped number of
// links, each of the application's scheme.
//
// Input: one byte choosing the reader (bit 0: the widget host's line) and whether a turn ends
// after every piece (bit 1), one byte giving the largest piece (0: as much as the server asks
// for), then what the client sends.

#include "FuzzSupport.h"

#include "platform/LocalServer.h"
#include "platform/SingleInstance.h"
#include "widgets/host/ReloadServer.h"

#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace {

using vk::LocalServer;
using vk::fuzz::check;

constexpr qsizetype headerBytes = 4;

QByteArray frame(const QByteArray& body, std::optional<quint32> announced = std::nullopt) {
    QByteArray bytes(headerBytes, '\0');
    qToBigEndian(announced.value_or(static_cast<quint32>(body.size())), bytes.data());
    return bytes + body;
}

QByteArray input(char reader, char piece, const QByteArray& sent) {
    return QByteArray(1, reader) + QByteArray(1, piece) + sent;
}

// What the server must make of `sent` (the whole of what the client sends before it closes).
struct Expected {
    LocalServer::TurnEnd end;
    QByteArray message;
    qsizetype mostRead;  // how far into `sent` the server may read
};

Expected expectedFrame(const QByteArray& sent) {
    if (sent.size() < headerBytes) {
        return {LocalServer::TurnEnd::closed, {}, sent.size()};
    }
    const quint32 length = qFromBigEndian<quint32>(sent.constData());
    if (length > static_cast<quint32>(vk::SingleInstance::maxMessageBytes - headerBytes)) {
        return {LocalServer::TurnEnd::refused, {}, headerBytes};
    }
    const qsizetype whole = headerBytes + static_cast<qsizetype>(length);
    if (sent.size() < whole) {
        return {LocalServer::TurnEnd::closed, {}, sent.size()};
    }
    return {LocalServer::TurnEnd::whole, sent.sliced(headerBytes, length), whole};
}

Expected expectedLine(const QByteArray& sent) {
    constexpr qsizetype mostRead = vk::ReloadServer::maximumLineLength + 1;
    const qsizetype end = sent.indexOf('\n');
    if (end >= 0 && end < mostRead) {
        return {LocalServer::TurnEnd::whole, sent.first(end + 1), mostRead};
    }
    if (sent.size() >= mostRead) {
        return {LocalServer::TurnEnd::refused, {}, mostRead};
    }
    return {LocalServer::TurnEnd::closed, {}, sent.size()};
}

void checkRequest(const QByteArray& body) {
    const vk::SingleInstance::Request request = vk::SingleInstance::requestIn(body);
    check(request.urls.size() <= vk::SingleInstance::maxUrlsPerMessage, "links beyond the cap");
    for (const QByteArray& url : request.urls) {
        check(url.size() >= 11 && url.left(11).toLower() == "vembakrolt:" && !url.contains('\n'),
              "a link not of the application's scheme");
    }
    check(!request.activate || body.isEmpty() || body.split('\n').contains("activate"),
          "come forward without being asked");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    const QByteArray twoLinks = "vembakrolt://auth/verified?x=1\nVembaKrolt://auth/recovery?c=a";
    vk::fuzz::writeSeedsIfAsked({
        {QStringLiteral("frame-links.bin"), input(0, 0, frame(twoLinks))},
        {QStringLiteral("frame-links-in-pieces.bin"), input(2, 3, frame(twoLinks))},
        {QStringLiteral("frame-activate.bin"), input(0, 0, frame("activate"))},
        {QStringLiteral("frame-too-long.bin"), input(0, 0, frame("vembakrolt://a", 1U << 24))},
        {QStringLiteral("frame-short.bin"), input(2, 1, frame("vembakrolt://a", 40))},
        {QStringLiteral("frame-then-more.bin"),
         input(0, 0, frame("activate\nfile:///etc/passwd") + frame("vembakrolt://b"))},
        {QStringLiteral("line-reload.bin"), input(1, 0, "reload\n")},
        {QStringLiteral("line-gallery-in-pieces.bin"), input(3, 2, "gallery\nreload\n")},
        {QStringLiteral("line-too-long.bin"), input(1, 0, QByteArray(80, 'r'))},
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const bool widgetHost = (data[0] & 1) != 0;
    const bool turnPerPiece = (data[0] & 2) != 0;
    const auto largestPiece = static_cast<size_t>(data[1]);
    const QByteArray sent = vk::fuzz::input(data + 2, size - 2).toByteArray();

    const LocalServer::Framing framing = widgetHost
                                             ? LocalServer::Framing(&vk::ReloadServer::readLine)
                                             : LocalServer::Framing(&vk::SingleInstance::readFrame);
    qsizetype read = 0;
    bool pieceEnded = false;
    const LocalServer::Receive receive = [&](char* into, size_t most) -> ssize_t {
        check(most > 0, "a read of no bytes");
        if (turnPerPiece && std::exchange(pieceEnded, false)) {
            errno = EAGAIN;
            return -1;
        }
        size_t count = std::min(most, static_cast<size_t>(sent.size() - read));
        if (largestPiece > 0) {
            count = std::min(count, largestPiece);
        }
        std::memcpy(into, sent.constData() + read, count);
        read += static_cast<qsizetype>(count);
        pieceEnded = true;
        return static_cast<ssize_t>(count);  // 0 once everything sent is read: the peer closed
    };

    // The server's turns, each started when the socket is readable again, until one ends it.
    QByteArray received;
    std::optional<QByteArray> message;
    LocalServer::TurnEnd end = LocalServer::TurnEnd::waiting;
    for (qsizetype turn = 0; end == LocalServer::TurnEnd::waiting; ++turn) {
        check(turn <= 2 * sent.size() + 2, "turns without an end");
        end = LocalServer::readTurn(received, framing, receive, message);
        check(received == sent.first(read), "what was read is not what was sent");
    }

    const Expected expected = widgetHost ? expectedLine(sent) : expectedFrame(sent);
    check(end == expected.end, "the turn ended otherwise than the bytes say");
    check(read <= expected.mostRead, "read past what the message may take");
    check(message.has_value() == (end == LocalServer::TurnEnd::whole), "a message without an end");
    if (message) {
        check(*message == expected.message, "the message is not what was sent");
        if (!widgetHost) {
            checkRequest(*message);
        }
    }
    return 0;
}
