#pragma once

#include <QWidget>

class QVBoxLayout;

namespace vk {

class WidgetHost;

// The window through which the user adds widgets to the desktop and removes them: every widget
// of the plug-in with its sample content, name, description and one button per size, then the
// widgets already placed, each with a remove button.
class WidgetGallery : public QWidget {
    Q_OBJECT

public:
    explicit WidgetGallery(WidgetHost& host, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuildPlaced();

    WidgetHost& host_;
    QVBoxLayout* placedList_ = nullptr;
};

}  // namespace vk
