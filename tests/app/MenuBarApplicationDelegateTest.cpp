// What a click on one of our notifications does: the download link of an update notice opens in
// the browser; a purchase alert, the test banner or a notice whose link we do not open brings the
// dashboard forward. Every notification we post offers only that click.
#include "app/MenuBarApplicationDelegate.h"

#include "common/FakeNotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vk::test {
namespace {

struct ClickCase {
    std::string name;
    QMap<QString, QString> userInfo;
    QString action;
    std::vector<QUrl> opened;
    int dashboards;
};

class NotificationClick : public ::testing::TestWithParam<ClickCase> {};

TEST_P(NotificationClick, OpensTheLinkOrBringsTheDashboardForward) {
    FakeNotificationCenter center;
    std::vector<QUrl> opened;
    int dashboards = 0;
    MenuBarApplicationDelegate delegate(
        nullptr, &center, [&](const QUrl& url) { opened.push_back(url); }, [&] { ++dashboards; });
    delegate.applicationDidFinishLaunching({});

    NotificationRequest request;
    request.identifier = QStringLiteral("posted");
    request.content.title = QStringLiteral("Cha-ching!");
    request.content.userInfo = GetParam().userInfo;
    center.added.push_back(request);
    ASSERT_TRUE(center.activate(request.identifier, GetParam().action));

    EXPECT_EQ(opened, GetParam().opened);
    EXPECT_EQ(dashboards, GetParam().dashboards);
}

const QString linkKey = QStringLiteral("appUpdateDownloadURL");
const QString click = QStringLiteral("default");

INSTANTIATE_TEST_SUITE_P(
    Notifications, NotificationClick,
    ::testing::Values(ClickCase{"PurchaseAlert", {}, click, {}, 1},
                      ClickCase{"UpdateNoticeWithAnHttpsLink",
                                {{linkKey, QStringLiteral("https://example.com/download")}},
                                click,
                                {QUrl(QStringLiteral("https://example.com/download"))},
                                0},
                      ClickCase{"UpdateNoticeWithAPlainHttpLink",
                                {{linkKey, QStringLiteral("http://example.com/download")}},
                                click,
                                {},
                                1},
                      ClickCase{"AnActionWeNeverOffered", {}, QStringLiteral("Open"), {}, 0}),
    [](const auto& testCase) { return testCase.param.name; });

}  // namespace
}  // namespace vk::test
