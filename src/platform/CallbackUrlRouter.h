#pragma once

#include <QByteArrayView>
#include <QLatin1StringView>
#include <QObject>
#include <QUrl>

#include <functional>
#include <vector>

namespace vk {

// The one place where URLs of this application's own scheme arrive from outside (the scheme
// handler's command line, relayed by the single-instance socket) and go to whoever waits for them.
//
// Only "vembakrolt:" URLs of at most maxUrlBytes encoded bytes get in. A claim (a running browser
// sign-in) takes the first URL that leads to its callback target; every other accepted URL is
// announced through unclaimedUrlReceived for the account links. Callback URLs carry codes and
// state: nothing here logs or keeps them.
//
// Lives on the main thread; the application creates one and hands it to those that need it.
class CallbackUrlRouter final : public QObject {
    Q_OBJECT

public:
    static constexpr QLatin1StringView scheme{"vembakrolt"};
    // Far above any real callback (an authorisation code is at most 4 KiB), far below anything
    // that could hurt to parse.
    static constexpr qsizetype maxUrlBytes = 16 * 1024;

    enum class Outcome {
        rejected,   // too long, not a URL, or not of this application's scheme
        claimed,    // handed to a waiting claim
        unclaimed,  // accepted and announced through unclaimedUrlReceived
    };

    using ClaimId = quint64;
    using Handler = std::function<void(const QUrl&)>;

    explicit CallbackUrlRouter(QObject* parent = nullptr);

    // A URL as text from outside, percent-encoded as received.
    Outcome route(QByteArrayView encodedUrl);
    Outcome route(const QUrl& url);

    // Waits for the first routed URL whose scheme and host equal the target's in any letter case
    // and whose port and path equal the target's exactly; the claim ends when it has been handed
    // one. The newest matching claim wins. Answers 0 (and keeps nothing) for a target that is not
    // of this application's scheme.
    ClaimId claim(const QUrl& target, Handler handler);
    // Ends a claim that is still waiting; an unknown or ended claim is ignored.
    void releaseClaim(ClaimId id);

    qsizetype pendingClaimCount() const { return static_cast<qsizetype>(claims_.size()); }

    // Whether `url` leads to `target` in the sense of claim().
    static bool leadsTo(const QUrl& url, const QUrl& target);

Q_SIGNALS:
    void unclaimedUrlReceived(const QUrl& url);

private:
    struct Claim {
        ClaimId id = 0;
        QUrl target;
        Handler handler;
    };

    std::vector<Claim> claims_;
    ClaimId nextId_ = 1;
};

}  // namespace vk
