#include "backend/BackendSessionCoding.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vk::test {
namespace {

using backendsession::PendingFlow;

// Redirect targets with the characters that have a meaning inside a URL, spaces and non-ASCII
// text, in each part where they may stand.
const char* const targets[] = {
    "vembakrolt://auth/callback#a#b",
    "vembakrolt://auth/callback#x%23y#z",
    "vembakrolt://auth/callback?next=%25&a=1%262#frag%25",
    "vembakrolt://auth/callback?q=a?b&r=%3F#c?d&e",
    "vembakrolt://auth/call%20back?q=two words#with space",
    "vembakrolt://auth/caf\xC3\xA9?n=\xE2\x82\xAC#\xC3\xBC%E2%82%AC",
    "https://example.com/p%23q/?x=%23#",
};

PendingFlow flowTo(const QUrl& target) {
    return PendingFlow{"state-1",
                       "verifier-1",
                       target,
                       BackendAuthEvent::passwordRecovery,
                       QDateTime(QDate(2026, 3, 15), QTime(12, 0), QTimeZone::utc()),
                       true};
}

// A pending e-mail link reads back from its keychain item as the flow the client kept, and goes
// out as the same text: a restart changes neither.
TEST(BackendSessionCodingTest, PendingFlowsReadBackAsTheyWereKept) {
    for (const char* text : targets) {
        SCOPED_TRACE(text);
        const QUrl given(QString::fromUtf8(text));
        ASSERT_TRUE(given.isValid());
        const PendingFlow kept = flowTo(backendsession::canonicalTarget(given));
        EXPECT_EQ(kept.target.toString(QUrl::FullyEncoded), given.toString(QUrl::FullyEncoded))
            << "the wire form is the caller's";

        const QByteArray stored = backendsession::encodeFlows({kept});
        const std::vector<PendingFlow> read = backendsession::decodeFlows(stored);
        ASSERT_EQ(read.size(), 1U) << stored.toStdString();
        EXPECT_EQ(read.front(), kept) << read.front().target.toString().toStdString();
        EXPECT_EQ(backendsession::encodeFlows(read), stored);
    }
}

// An item written by hand (or by an older build) with a bare '#' in the fragment: what it decodes
// to encodes back to the same flows.
TEST(BackendSessionCodingTest, AStoredTargetWithASecondHashIsStable) {
    for (const char* text : targets) {
        SCOPED_TRACE(text);
        const nlohmann::json item = nlohmann::json::array({{
            {"state", "s"},
            {"verifier", "v"},
            {"target", text},
            {"kind", "signup"},
            {"startedAt", 800000000},
        }});
        const std::vector<PendingFlow> read =
            backendsession::decodeFlows(QByteArray::fromStdString(item.dump()));
        if (read.empty()) {
            continue;  // not a strict URL (a bare space): left out, as any entry that does not read
        }
        EXPECT_EQ(backendsession::decodeFlows(backendsession::encodeFlows(read)), read);
    }
}

}  // namespace
}  // namespace vk::test
