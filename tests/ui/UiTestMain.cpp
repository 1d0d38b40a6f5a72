// Entry point of the widget tests: one QApplication for the process (widgets need it, a
// QCoreApplication is not enough), on the headless platform unless the caller chose another one,
// with the application's text catalogue and its light look installed as the app does at start. The
// charts are linked in rather than loaded from the module beside the application, and so is the
// network code.
#include "platform/NetworkHttpClient.h"
#include "platform/TextCatalog.h"
#include "platform/network/LoadedHttpClient.h"
#include "ui/common/ChartSupport.h"
#include "ui/common/Theme.h"
#include "ui/common/charts/QtChartFactory.h"

#include <QApplication>
#include <QFont>

#include <gtest/gtest.h>

namespace {

// The headless platform reports every window size hint it cannot pass on; that line says nothing
// about the tests and is dropped. Everything else goes to the default handler.
QtMessageHandler defaultHandler = nullptr;

void filterMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("does not support propagateSizeHints"))) {
        return;
    }
    defaultHandler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
    defaultHandler = qInstallMessageHandler(filterMessages);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // The desktop's standard text size, whatever the headless platform picks, so that views are
    // laid out as on a default desktop; a test of another size sets its own.
    QFont standard = QApplication::font();
    standard.setPointSizeF(10);
    QApplication::setFont(standard);
    vk::installTextCatalog();
    vk::ui::theme::applyToApplication(app);
    vk::ui::charts::installFactory(vk::ui::charts::makeQtChartFactory());
    vk::installHttpClientMaker([] { return std::make_shared<vk::NetworkHttpClient>(); });
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
