#pragma once

#include <QWidget>

#include <memory>

class QButtonGroup;
class QRadioButton;

namespace vk {
class UserDefaults;
}

namespace vk::ui {

// "App icon": one radio row per icon theme (its preview and title), bound to the preference
// "appearance.appIconTheme". It applies the stored theme when it comes on screen and the picked
// one at once. A stored text that is no theme selects no row and is not rewritten until the user
// picks one.
class AppIconThemePicker final : public QWidget {
    Q_OBJECT
public:
    static constexpr auto identifier = "appearance.appIconTheme";

    explicit AppIconThemePicker(std::shared_ptr<UserDefaults> defaults, QWidget* parent = nullptr);

    QRadioButton* row(int index) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applySelectedTheme();
    void showStoredSelection();

    std::shared_ptr<UserDefaults> defaults_;
    QButtonGroup* group_;
};

}  // namespace vk::ui
