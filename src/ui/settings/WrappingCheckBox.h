#pragma once

#include <QCheckBox>

namespace vk::ui {

// A check box whose text wraps onto further lines where its row is narrower than the text, so a
// long name (an account's, a project's) is shown whole and never widens the window. `text()` stays
// the whole text; the check box draws it in lines.
class WrappingCheckBox final : public QCheckBox {
    Q_OBJECT
public:
    explicit WrappingCheckBox(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The room the indicator, its spacing and the box's own padding take beside the text.
    int besideText() const;
    // The text broken into lines no wider than `width`.
    QString wrapped(int width) const;
};

}  // namespace vk::ui
