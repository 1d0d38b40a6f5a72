#pragma once

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QStandardPaths>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "platform/UserDefaults.h"
#include "snapshot/VembaKroltWidgetSnapshot.h"
#include "widgets/WidgetPlugin.h"
#include "widgets/host/WidgetPluginLoader.h"

namespace vk {

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

}  // namespace vk

namespace vk::test {

inline const QString snapshotKey = QStringLiteral("widget.snapshot.v1");

// The shared suite's file, under this process's own configuration directory (see the main).
inline QString appGroupSuitePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/VembaKrolt/group.pellwyndarose.VembaKrolt.conf");
}

// A handle on the suite of its own, as the application's process would have.
inline std::shared_ptr<UserDefaults> openAppGroupSuite() {
    return std::make_shared<UserDefaults>(appGroupSuitePath());
}

// The build tree's plug-in, loaded once per process.
inline WidgetPlugin& builtPlugin() {
    static WidgetPlugin* plugin = [] {
        const auto loaded = WidgetPluginLoader::loadFile(QStringLiteral(VK_WIDGET_PLUGIN_FILE));
        if (!loaded) {
            ADD_FAILURE() << loaded.error().toStdString();
            std::abort();
        }
        return *loaded;
    }();
    return *plugin;
}

// A record as the application publishes it, dated `updatedAt`.
inline VembaKroltWidgetSnapshot publishedSnapshot(const QDateTime& updatedAt) {
    VembaKroltWidgetSnapshot snapshot;
    snapshot.updatedAt = updatedAt;
    snapshot.period = QStringLiteral("Last 7 days");
    snapshot.currency = QStringLiteral("EUR");
    snapshot.totalRevenueMinorUnits = 987654;
    snapshot.stripeRevenueMinorUnits = 500000;
    snapshot.revenueCatRevenueMinorUnits = 487654;
    snapshot.stripeBalanceMinorUnits = 0;
    snapshot.latestActivity = VembaKroltWidgetSnapshot::Activity{
        .provider = QStringLiteral("RevenueCat"),
        .date = updatedAt.addSecs(-125),
        .amount = std::nullopt,
        .label = QStringLiteral("Subscription activity"),
    };
    snapshot.insights = {
        {QStringLiteral("Monthly recurring"), QStringLiteral("€1,200.00"),
         QStringLiteral("arrow.clockwise")},
    };
    return snapshot;
}

inline QString screenshotDirectory() {
    QString dir = qEnvironmentVariable("VK_SCREENSHOT_DIR");
    if (dir.isEmpty()) {
        dir = QStringLiteral(VK_DEFAULT_SCREENSHOT_DIR);
    } else {
        dir += QStringLiteral("/widgets");
    }
    QDir().mkpath(dir);
    return dir;
}

inline bool saveScreenshot(QWidget* widget, const QString& name) {
    widget->ensurePolished();
    if (widget->layout() != nullptr) {
        widget->layout()->activate();
    }
    QApplication::processEvents();
    return widget->grab().save(screenshotDirectory() + QLatin1Char('/') + name +
                               QStringLiteral(".png"));
}

// The text of the label with that objectName under `root`; empty when there is none.
inline QString labelText(const QWidget* root, const QString& objectName) {
    const auto* label = root->findChild<QLabel*>(objectName);
    return label == nullptr ? QString() : label->text();
}

}  // namespace vk::test
