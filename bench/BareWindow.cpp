// The yardstick of the start-up benchmark (bench/app-startup.sh): the least a Qt Widgets tray
// program does before the user sees something, one empty window and a tray icon, started exactly
// like the application. The icon is Qt's own (it registers with the panel's item watcher, as the
// application's item does); the script times it to the window's first paint and the icon's
// registration, whichever comes later. It prints "painted" once its window has been painted for
// the first time, and then idles until it is ended, so its resident memory can be read beside the
// application's.
//
// With --size WxH its window takes that size, and with --text it draws a line of text in it, so
// that a window like the application's first one (1040x720, with text) can be the yardstick too.
#include <QApplication>
#include <QIcon>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

#include <cstdio>

namespace {

class BareWindow final : public QWidget {
public:
    QString text;

protected:
    void paintEvent(QPaintEvent* event) override {
        QWidget::paintEvent(event);
        if (!text.isEmpty()) {
            QPainter(this).drawText(rect(), Qt::AlignCenter, text);
        }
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
    QSize size(400, 300);
    const QStringList arguments = QApplication::arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--size")) {
            const QStringList sides = arguments[i + 1].split(QLatin1Char('x'));
            if (sides.size() == 2 && sides[0].toInt() > 0 && sides[1].toInt() > 0) {
                size = QSize(sides[0].toInt(), sides[1].toInt());
            }
        } else if (arguments[i] == QLatin1String("--text")) {
            window.text = arguments[i + 1];
        }
    }
    window.resize(size);
    window.show();
    return app.exec();
}
