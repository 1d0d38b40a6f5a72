#pragma once

#include <QPushButton>

namespace vk::ui {

class BusyIndicator;

// A push button that can show an indeterminate progress indicator while its action runs: either
// in place of its label (the label comes back afterwards) or after its label. Assistive
// technologies keep reading the button's own title while the label is replaced.
class ProgressButton final : public QPushButton {
    Q_OBJECT
public:
    enum class Placement { replacesLabel, afterLabel };

    explicit ProgressButton(const QString& text, QWidget* parent = nullptr,
                            Placement placement = Placement::replacesLabel);

    void setBusy(bool busy);
    // The title shown while idle (the label may be replaced while busy).
    void setTitle(const QString& title);
    QString title() const { return title_; }
    void setIndicatorColor(const QColor& color);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeIndicator();
    QString reservedSpace() const;

    Placement placement_;
    QString title_;
    QIcon icon_;
    bool busy_ = false;
    BusyIndicator* indicator_;
};

}  // namespace vk::ui
