#pragma once

#include <QWidget>

namespace vk::ui {

// One line of plain text that, when too long for its width, drops characters from the middle
// ("jane.longname…@example.com") and keeps both ends. The full text stays available as the tool
// tip and to assistive technologies.
class ElidedLabel final : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    // The text as drawn at the current width.
    QString displayedText() const;
    void setTextColor(const QColor& color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor color_;
};

}  // namespace vk::ui
