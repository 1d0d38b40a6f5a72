/*
 * Drives the settings window through its child widgets, looked up by object name, and checks both
 * what the user sees and what reaches the objects behind it. The tests share the fixture's state:
 * they set the login item, the stored defaults or the model before open() to choose the starting
 * state, or afterwards to see whether the window follows. One test swaps in an autostart item that
 * writes real files in a temporary folder, and another also builds the link row on its own,
 * outside the window.
 */
#include "ui/settings/SettingsFixture.h"

#include "platform/LoginItem.h"
#include "ui/common/Icons.h"
#include "ui/common/SymbolLabel.h"
#include "ui/settings/AppIconTheme.h"
#include "ui/settings/AppIconThemePicker.h"
#include "ui/settings/LegalLinksView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>

#include <vector>

namespace vk::test {
namespace {

using Status = LoginItem::Status;

TEST_F(SettingsTest, FiveTabsInOrderEachNamedWithItsSymbol) {
    ui::SettingsWindowView& settings = open();
    QTabWidget* tabs = settings.tabs();
    struct Tab {
        const char* title;
        const char* symbol;
        const char* identifier;
    };
    // Row order is the expected tab order, as the loops below use the same index for the table and
    // for the tab widget.
    const Tab expected[] = {
        {"General", "gearshape", "settings.general"},
        {"Notifications", "bell.badge", "settings.notifications"},
        {"Privacy", "lock.shield", "settings.privacy"},
        {"Legal", "doc.text", "settings.legal"},
        {"Diagnostics", "waveform.path.ecg", "settings.diagnostics"},
    };
    // Fatal on purpose: with fewer tabs, widget(i) would return null and the loop would
    // dereference it.
    ASSERT_EQ(tabs->count(), 5);
    EXPECT_EQ(tabs->currentIndex(), 0);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(tabs->tabText(i), QString::fromLatin1(expected[i].title));
        // The symbol's name travels in the tab bar's data, which lets it be compared as text
        // instead of as a rendered icon.
        EXPECT_EQ(tabs->tabBar()->tabData(i).toString(), QString::fromLatin1(expected[i].symbol));
        EXPECT_EQ(tabs->widget(i)->objectName(), QString::fromLatin1(expected[i].identifier));
        // Matching the table proves only the name; this also proves that the icon set has a symbol
        // under it.
        EXPECT_TRUE(ui::icons::hasSymbol(QString::fromLatin1(expected[i].symbol)));
    }
    EXPECT_GE(settings.minimumWidth(), 560);
    EXPECT_GE(settings.minimumHeight(), 430);

    // A PNG of every tab; the Notifications tab with a connected account to choose.
    showAccounts({stripeAccount(QStringLiteral("acct_1"), QStringLiteral("Atelier Live"), true)});
    // One failure per provider is recorded before the loop reaches the Diagnostics tab.
    diagnostics.recordStripe(StripeSandboxError::permissionDenied, ProviderFailureArea::sales);
    diagnostics.recordRevenueCatFailure(ProviderFailureReason::network,
                                        ProviderFailureArea::charts);
    settleEvents();
    const char* names[] = {"general", "notifications", "privacy", "legal", "diagnostics"};
    for (int i = 0; i < 5; ++i) {
        tabs->setCurrentIndex(i);
        settleEvents();
        EXPECT_TRUE(
            saveScreenshot(&settings, QStringLiteral("settings-") + QString::fromLatin1(names[i])));
    }
}

// Maps each status to two independent outputs, the checkbox and the approval row. A status of
// requiresApproval counts as on, so the box is checked although the desktop has yet to agree.
TEST_F(SettingsTest, LaunchAtLoginFollowsTheItemsStatus) {
    struct Case {
        const char* name;
        Status status;
        bool on;
        bool approvalRow;
    };
    const Case cases[] = {
        {"not registered", Status::notRegistered, false, false},
        {"enabled", Status::enabled, true, false},
        {"requires approval", Status::requiresApproval, true, true},
        {"not found", Status::notFound, false, false},
    };
    for (const Case& c : cases) {
        // The status is set before open(), so the window has to pick it up while it is being set
        // up.
        loginItem->current = c.status;
        open();
        EXPECT_EQ(view<QCheckBox>(QStringLiteral("settings.launchAtLogin"))->isChecked(), c.on)
            << c.name;
        EXPECT_EQ(isShown(view(QStringLiteral("settings.loginItemApproval"))), c.approvalRow)
            << c.name;
        EXPECT_FALSE(isShown(view(QStringLiteral("settings.loginItemError")))) << c.name;
        // Just one case has approvalRow set, and the exact count of 1 depends on that. A second
        // such case would start with a counter that is already raised.
        if (c.approvalRow) {
            view<QPushButton>(QStringLiteral("settings.openLoginItems"))->click();
            EXPECT_EQ(startupApplicationsOpened, 1);
            EXPECT_FALSE(isShown(view(QStringLiteral("settings.noStartupApplicationsSettings"))));
            // A desktop without any settings program we know: the click says so.
            startupApplicationsFound = false;
            view<QPushButton>(QStringLiteral("settings.openLoginItems"))->click();
            EXPECT_TRUE(isShown(view(QStringLiteral("settings.noStartupApplicationsSettings"))));
            // The flag belongs to the fixture and outlives this pass of the loop, so it is put
            // back for whatever opens next.
            startupApplicationsFound = true;
            saveScreenshot(window.get(), QStringLiteral("settings-general-approval"));
        }
    }

    // Approved in the desktop's settings; coming back to the application shows it.
    loginItem->current = Status::requiresApproval;
    open();
    loginItem->current = Status::enabled;
    // The signals are emitted by hand in place of a real focus change: first leaving the
    // application, then coming back, which must trigger a new read of the status.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(view<QCheckBox>(QStringLiteral("settings.launchAtLogin"))->isChecked());
    EXPECT_FALSE(isShown(view(QStringLiteral("settings.loginItemApproval"))));
    // Switched off there meanwhile; the General tab shows it when it comes back on screen.
    window->tabs()->setCurrentIndex(1);
    // The change is made while tab 1 is in front, so the checkbox can learn of it only through the
    // return to tab 0.
    loginItem->current = Status::notRegistered;
    window->tabs()->setCurrentIndex(0);
    EXPECT_FALSE(view<QCheckBox>(QStringLiteral("settings.launchAtLogin"))->isChecked());
}

TEST_F(SettingsTest, AFailedChangeShowsWhyAndTheStatusReadAfterIt) {
    loginItem->current = Status::enabled;
    // The fake item refuses to unregister and keeps its current status, so the state after the
    // click is still enabled.
    loginItem->unregisterFailure = LoginItemError{QStringLiteral("Permission denied")};
    open();
    auto* toggle = view<QCheckBox>(QStringLiteral("settings.launchAtLogin"));
    // A click flips a QCheckBox at once. The window therefore has to set it back from the status
    // it reads after the failure, or it would show off for an item that is still on.
    toggle->click();
    EXPECT_TRUE(toggle->isChecked());  // still enabled, as the item says
    auto* error = view<ui::SymbolLabel>(QStringLiteral("settings.loginItemError"));
    EXPECT_TRUE(isShown(error));
    EXPECT_EQ(error->text(), QStringLiteral("Could not update the login item: Permission denied"));
    saveScreenshot(window.get(), QStringLiteral("settings-general-loginItemError"));

    // Re-reading the status keeps the message; the next change clears it.
    window->refreshLoginItemStatus();
    EXPECT_TRUE(isShown(error));
    loginItem->unregisterFailure.reset();
    // The same click now succeeds: the status read afterwards is off, and the message from the
    // earlier attempt goes away.
    toggle->click();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(isShown(error));
}

// Runs the window against XdgAutostartLoginItem itself, so each click is checked on disk as well
// as in the checkbox.
TEST_F(SettingsTest, TheToggleWritesAndRemovesTheAutostartEntry) {
    QTemporaryDir home;
    QFile program(home.filePath(QStringLiteral("vembakrolt")));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    // Turns the empty file into something that passes for an installed program, readable and
    // executable by its owner.
    program.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    program.close();
    // The test does not create the autostart folder, so the first click has to make the folder as
    // well as the entry.
    auto entry = std::make_shared<XdgAutostartLoginItem>(home.filePath(QStringLiteral("autostart")),
                                                         program.fileName());
    // Starts from the fixture's collaborators and replaces just the login item, leaving the rest
    // of the window on its usual doubles.
    ui::SettingsWindowView::Collaborators c = collaborators();
    c.loginItem = entry;
    window = std::make_unique<ui::SettingsWindowView>(std::move(c));
    auto* toggle = view<QCheckBox>(QStringLiteral("settings.launchAtLogin"));

    toggle->click();
    EXPECT_TRUE(QFileInfo::exists(entry->entryPath()));
    EXPECT_TRUE(toggle->isChecked());
    toggle->click();
    EXPECT_FALSE(QFileInfo::exists(entry->entryPath()));
    EXPECT_FALSE(toggle->isChecked());

    // An unwritable folder (a plain file in its place stops even the superuser).
    QFile obstacle(home.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(obstacle.open(QIODevice::WriteOnly));
    obstacle.close();
    // The earlier value was moved into the first window, so c is filled again before it is used.
    c = collaborators();
    c.loginItem = std::make_shared<XdgAutostartLoginItem>(
        home.filePath(QStringLiteral("blocked/autostart")), program.fileName());
    // Assigning a new window destroys the old one together with its checkbox. The toggle pointer
    // dangles from here until it is looked up again.
    window = std::make_unique<ui::SettingsWindowView>(std::move(c));
    toggle = view<QCheckBox>(QStringLiteral("settings.launchAtLogin"));
    toggle->click();
    EXPECT_FALSE(toggle->isChecked());
    auto* error = view<ui::SymbolLabel>(QStringLiteral("settings.loginItemError"));
    // Only the prefix is compared, because the reason after it depends on how the file operation
    // failed.
    EXPECT_TRUE(error->text().startsWith(QStringLiteral("Could not update the login item: ")));
}

TEST_F(SettingsTest, ThePeriodPickerWritesAndFollowsTheModel) {
    open();
    auto* period = view<QComboBox>(QStringLiteral("settings.reportingPeriod"));
    ASSERT_EQ(period->count(), 4);
    EXPECT_EQ(period->itemText(0), QStringLiteral("Today"));
    EXPECT_EQ(period->itemText(3), QStringLiteral("This year"));
    period->setCurrentIndex(3);
    // Qt emits activated() for a choice made by the user, not for setCurrentIndex(), so the test
    // sends it itself to stand in for the click.
    Q_EMIT period->activated(3);
    EXPECT_EQ(model().menuBarPeriod(), StripeReportingPeriod::thisYear);
    // Now the other direction: the model changes and the picker has to follow without being
    // touched.
    model().setMenuBarPeriod(StripeReportingPeriod::last7Days);
    settleEvents();
    EXPECT_EQ(period->currentText(), QStringLiteral("Last 7 days"));
}

TEST_F(SettingsTest, TheIconThemeFollowsTheStoredChoice) {
    // Nothing stored, and a text that names no theme: classic, and the text stays as it was.
    for (const std::optional<QString>& stored :
         {std::optional<QString>(), std::optional<QString>(QStringLiteral("sepia"))}) {
        // The pass with nothing stored has to come first, as the store is not emptied between
        // passes.
        if (stored) {
            standard.defaults->set(preference::appIconTheme, *stored);
        }
        // Starting from gold shows that classic comes from applySavedPreference() and is not left
        // over from before.
        ui::apply(ui::AppIconTheme::gold);
        ui::applySavedPreference(*standard.defaults);
        EXPECT_EQ(ui::appliedAppIconTheme(), ui::AppIconTheme::classic);
        // Falling back to classic must not write to the store: it stays empty in the first pass
        // and keeps "sepia" in the second.
        EXPECT_EQ(standard.defaults->stored(preference::appIconTheme), stored);
    }
    EXPECT_FALSE(QApplication::windowIcon().isNull());

    open();
    auto* picker = view<ui::AppIconThemePicker>(QStringLiteral("appearance.appIconTheme"));
    EXPECT_EQ(ui::appliedAppIconTheme(), ui::AppIconTheme::classic);
    EXPECT_FALSE(picker->row(0)->isChecked());  // "sepia" is no row
    EXPECT_FALSE(picker->row(1)->isChecked());
    // One click has to do three things: store the name, apply the theme at once and move the check
    // mark.
    picker->row(1)->click();
    EXPECT_EQ(standard.defaults->stored(preference::appIconTheme), QStringLiteral("gold"));
    EXPECT_EQ(ui::appliedAppIconTheme(), ui::AppIconTheme::gold);
    EXPECT_TRUE(picker->row(1)->isChecked());
    EXPECT_FALSE(picker->row(0)->isChecked());
    picker->row(1)->click();  // clicking the chosen row keeps it chosen
    EXPECT_TRUE(picker->row(1)->isChecked());
    // Moves the applied theme away from the stored one, so the gold expected below can come only
    // from the store.
    ui::apply(ui::AppIconTheme::classic);
    ui::applySavedPreference(*standard.defaults);  // the next launch
    EXPECT_EQ(ui::appliedAppIconTheme(), ui::AppIconTheme::gold);
}

TEST_F(SettingsTest, TheLegalLinksOpenTheirPagesAndAreHiddenWithoutAWebsite) {
    std::vector<QUrl> opened;
    // Stands in for the browser: it notes the address and reports success by returning true.
    const auto record = [&opened](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    ui::LegalLinksView links(record, nullptr, QUrl(QStringLiteral("https://example.com/privacy")),
                             QUrl(QStringLiteral("https://example.com/terms")));
    links.show();
    ASSERT_NE(links.findChild<QPushButton*>(QStringLiteral("legal.privacy")), nullptr);
    links.findChild<QPushButton*>(QStringLiteral("legal.privacy"))->click();
    links.findChild<QPushButton*>(QStringLiteral("legal.terms"))->click();
    EXPECT_EQ(opened, (std::vector<QUrl>{QUrl(QStringLiteral("https://example.com/privacy")),
                                         QUrl(QStringLiteral("https://example.com/terms"))}));

    // No website: no link that leads nowhere, and the row stays hidden inside a shown window.
    QWidget container;
    // The container owns this view as its parent and deletes it, hence the plain new.
    auto* none = new ui::LegalLinksView(record, &container, QUrl(), QUrl());
    container.show();
    // A child of a hidden window is invisible anyway, so this check means something only because
    // the container was shown first.
    EXPECT_FALSE(none->isVisible());
    EXPECT_EQ(none->findChild<QPushButton*>(), nullptr);

    // The Legal tab follows the build's website: its pages on that host, or no links at all.
    ui::SettingsWindowView& settings = open();
    // Drops addresses recorded earlier, so the size of 1 below counts just this click.
    openedUrls.clear();
    // Whether a website exists is fixed by the build, so a given run covers one of the two
    // branches.
    if (ui::LegalLinksView::hasWebsite()) {
        view<QPushButton>(QStringLiteral("legal.privacy"))->click();
        ASSERT_EQ(openedUrls.size(), 1);
        EXPECT_EQ(openedUrls[0].scheme(), QStringLiteral("https"));
        EXPECT_EQ(openedUrls[0].path(), QStringLiteral("/privacy"));
    } else {
        EXPECT_EQ(settings.findChild<QPushButton*>(QStringLiteral("legal.privacy")), nullptr);
        EXPECT_EQ(settings.findChild<QPushButton*>(QStringLiteral("legal.terms")), nullptr);
    }
}

}  // namespace
}  // namespace vk::test
