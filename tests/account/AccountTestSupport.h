#pragma once

// What the account session store's suites share: the catalogue installed once, a store on a
// scripted client that records what it reports to analytics, and a few sessions.

#include "ScriptedBackendClient.h"
#include "account/AccountSessionStore.h"
#include "platform/TextCatalog.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace vk::test {

inline const QUuid kUserA{QStringLiteral("6c2b8d8e-3f0a-4c1e-9a55-0d1f3e7b2a01")};
inline const QUuid kUserB{QStringLiteral("0b9f2c44-71d3-4a8e-b6a0-5e3c9d2f7a10")};

inline BackendSession sessionOf(const QUuid& id, std::optional<QString> email) {
    return BackendSession{BackendUser{id, std::move(email)}};
}

// The analytics calls the store makes, in order.
struct AnalyticsLog {
    std::vector<QUuid> identified;
    int resets = 0;
    int accountsCreated = 0;

    AccountSessionStore::Analytics hooks() {
        AccountSessionStore::Analytics analytics;
        analytics.identify = [this](const QUuid& id) { identified.push_back(id); };
        analytics.resetIdentity = [this] { ++resets; };
        analytics.noteAccountCreated = [this] { ++accountsCreated; };
        return analytics;
    }
};

class AccountStoreTestBase : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(installTextCatalog()); }

    void TearDown() override {
        store.reset();
        client->shutDown();
    }

    // A store on `client` (created now, so that the test can script the start first).
    AccountSessionStore& makeStore(AccountSessionStore::Collaborators collaborators = {}) {
        collaborators.analytics = analytics.hooks();
        store = std::make_unique<AccountSessionStore>(client, std::move(collaborators));
        QObject::connect(store.get(), &AccountSessionStore::changed,
                         [this] { workingSeen = workingSeen || store->isWorking(); });
        return *store;
    }

    std::shared_ptr<ScriptedBackendClient> client = std::make_shared<ScriptedBackendClient>();
    AnalyticsLog analytics;
    std::unique_ptr<AccountSessionStore> store;
    bool workingSeen = false;
};

}  // namespace vk::test
