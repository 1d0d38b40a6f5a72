// The yardstick of the start-up benchmark (bench/app-startup.sh): the least a Qt Widgets tray
// program does before the user sees something, one empty window and a tray icon, started exactly
// like the application. The icon is Qt's own (it registers with the panel's item watcher, as the
// application's item does); the script times it to the window's first paint and the icon's
// registration, whichever comes later. It prints "painted" once its window has been painted for
// the first time, and then idles until it is ended, so its resident memory can be read beside the
// application's.
#include <QApplication>
#include <QIcon>
#include <QPaintEvent>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

#include <cstdio>

namespace {

class BareWindow final : public QWidget {
protected:
    void paintEvent(QPaintEvent* event) override {
        QWidget::paintEvent(event);
        if (!painted_) {
            painted_ = true;
            std::printf("painted\n");
            std::fflush(stdout);
        }
    }

private:
    bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QPixmap pixels(32, 32);
    pixels.fill(Qt::darkGray);
    QSystemTrayIcon tray{QIcon(pixels)};
    tray.setToolTip(QStringLiteral("Bare window"));
    tray.show();
    BareWindow window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    window.resize(400, 300);
    window.show();
    return app.exec();
}
