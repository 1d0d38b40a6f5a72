#pragma once

#include <QList>
#include <QPair>
#include <QPointer>
#include <QWidget>

class QLabel;
class QLayout;
class QScrollArea;
class QVBoxLayout;

namespace vk {

class WidgetHost;
struct WidgetDescriptor;

// The window through which the user adds widgets to the desktop and removes them: every widget
// of the plug-in with its sample content, name, description and one button per size, then the
// widgets already placed, each with a remove button. It is never narrower than its content: the
// descriptions wrap and every button stays in view without scrolling sideways.
// The samples are drawn again when the desktop's appearance changes.
class WidgetGallery : public QWidget {
    Q_OBJECT

public:
    explicit WidgetGallery(WidgetHost& host, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // A widget the plug-in offers: its sample, name, description and one "Add" button per size.
    QLayout* offeredRow(const WidgetDescriptor& widget, QWidget* content, QWidget*& previousFocus);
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
