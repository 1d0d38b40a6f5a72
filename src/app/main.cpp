// VembaKrolt: the tray application. One instance per user: a second start (the desktop opening a
// "vembakrolt:" link) hands its links to the running instance and exits.
#include "app/VembaKrolt_AppApp.h"
#include "platform/SingleInstance.h"
#include "platform/TextCatalog.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VembaKrolt"));
    QApplication::setOrganizationName(QStringLiteral("VembaKrolt"));
    QApplication::setDesktopFileName(QStringLiteral("vembakrolt"));
    // Closing the last window keeps the tray item.
    QApplication::setQuitOnLastWindowClosed(false);
    vk::installTextCatalog();

    const QStringList arguments = QApplication::arguments();
    const QList<QByteArray> urls = vk::SingleInstance::schemeUrls(arguments.mid(1));
    vk::SingleInstance instance;
    switch (instance.claim(urls)) {
    case vk::SingleInstance::Role::secondary:
        return 0;
    case vk::SingleInstance::Role::failed:
    case vk::SingleInstance::Role::primary:
        break;
    }

    vk::VembaKrolt_AppApp application(arguments);
    QObject::connect(&instance, &vk::SingleInstance::urlReceived, &application,
                     [&application](const QByteArray& url) { application.open({url}); });
    application.start();
    application.open(urls);
    return app.exec();
}
