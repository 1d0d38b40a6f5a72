/*
 * Offers the icon themes as radio rows with previews and keeps the stored preference, the checked
 * row and the application icon in step. A click writes the preference first; the checks and the
 * icon are then both derived from what is stored. Showing the widget repeats those two steps, so a
 * preference changed elsewhere is picked up.
 */
#include "ui/settings/AppIconThemePicker.h"

#include "platform/UserDefaults.h"
#include "ui/common/Theme.h"
#include "ui/settings/AppIconTheme.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vk::ui {

AppIconThemePicker::AppIconThemePicker(std::shared_ptr<UserDefaults> defaults, QWidget* parent)
    : QWidget(parent), defaults_(std::move(defaults)), group_(new QButtonGroup(this)) {
    theme::setIdentifier(this, QLatin1String(identifier), QStringLiteral("App icon"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(theme::spacingLarge);
    QLabel* label =
        theme::makeLabel(QStringLiteral("App icon"), theme::TextStyle::body, theme::brown(), this);
    row->addWidget(label, 0, Qt::AlignTop);
    auto* choices = new QVBoxLayout;
    choices->setSpacing(6);
    group_->setExclusive(false);  // so that no row can be selected for an unknown stored text
    int index = 0;
    for (AppIconTheme theme : allAppIconThemes) {
        auto* choice = new QWidget(this);
        auto* line = new QHBoxLayout(choice);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto* radio = new QRadioButton(choice);
        radio->setObjectName(QStringLiteral("appearance.appIconTheme.") + rawValue(theme));
        radio->setAccessibleName(title(theme));
        radio->setAutoExclusive(false);
        radio->setFont(theme::font(theme::TextStyle::body));
        line->addWidget(radio);
        auto* preview = new QLabel(choice);
        // The size is in logical pixels: at a device pixel ratio of 2 the icon is asked for 56 by
        // 56 pixels, which keeps the preview sharp.
        preview->setPixmap(appIconImage(theme).pixmap(QSize(28, 28), devicePixelRatioF()));
        preview->setFixedSize(28, 28);
        preview->setAccessibleName(QString());
        line->addWidget(preview);
        QLabel* name =
            theme::makeLabel(title(theme), theme::TextStyle::body, theme::brown(), choice);
        name->setBuddy(radio);
        line->addWidget(name);
        line->addStretch();
        choices->addWidget(choice);
        // The button id is the theme's position in allAppIconThemes; the click handler, row() and
        // showStoredSelection() all rely on this.
        group_->addButton(radio, index++);
    }
    row->addLayout(choices, 1);
    connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
        const AppIconTheme picked = allAppIconThemes[static_cast<std::size_t>(id)];
        defaults_->set(preference::appIconTheme, rawValue(picked));
        // Without exclusivity, a click on the checked row unchecks it and a click on another
        // leaves both checked. Setting every row from the stored text corrects both cases.
        showStoredSelection();
        applySelectedTheme();
    });
    showStoredSelection();
}

// Returns null for an index that has no button.
QRadioButton* AppIconThemePicker::row(int index) const {
    return qobject_cast<QRadioButton*>(group_->button(index));
}

void AppIconThemePicker::showStoredSelection() {
    // Compares the raw text rather than a parsed theme, so an unknown text checks no row, although
    // applySelectedTheme() applies classic for it. setChecked() does not emit idClicked, so this
    // cannot re-enter the click handler.
    const QString selected = defaults_->value(preference::appIconTheme);
    for (int i = 0; i < static_cast<int>(allAppIconThemes.size()); ++i) {
        group_->button(i)->setChecked(rawValue(allAppIconThemes[static_cast<std::size_t>(i)]) ==
                                      selected);
    }
}

void AppIconThemePicker::applySelectedTheme() {
    apply(appIconThemeOrClassic(defaults_->stored(preference::appIconTheme)));
}

void AppIconThemePicker::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    showStoredSelection();
    applySelectedTheme();
}

}  // namespace vk::ui
