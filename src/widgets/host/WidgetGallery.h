#pragma once

#include <QList>
#include <QPair>
#include <QPointer>
#include <QWidget>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace vk {

class WidgetHost;

// The window through which the user adds widgets to the desktop and removes them: every widget
// of the plug-in with its sample content, name, description and one button per size, then the
// widgets already placed, each with a remove button. It is never narrower than its content: the
// descriptions wrap and every button stays in view without scrolling sideways, at any text size.
// The samples are drawn again when the desktop's appearance changes.
class WidgetGallery : public QWidget {
    Q_OBJECT

public:
    explicit WidgetGallery(WidgetHost& host, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuildPlaced();
    void drawSamples();
    void fitWidthToContent();

    WidgetHost& host_;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* placedList_ = nullptr;
    // Each widget's sample picture, with its kind.
    QList<QPair<QPointer<QLabel>, QString>> samples_;
};

}  // namespace vk
