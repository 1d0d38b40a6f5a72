/*
 * Shows the records of a failure store as text lines, with a sharing check box above and copy and
 * clear buttons below. The constructor builds the fixed parts once and then calls rebuild, which
 * empties and refills the changing part from the store's present state. Later changes of the store
 * come through the coalescer, which calls rebuild again, so no row is patched in place. The store
 * is not owned: it is held by a pointer that turns null when the store is destroyed, so it is
 * tested before use.
 */
#include "ui/settings/ProviderDiagnosticsSettingsView.h"

#include "reporting/ProviderFailureDiagnosticsStore.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/Theme.h"
#include "ui/settings/SettingsForm.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimeZone>
#include <QVBoxLayout>

namespace vk::ui {

ProviderDiagnosticsSettingsView::ProviderDiagnosticsSettingsView(
    ProviderFailureDiagnosticsStore& diagnostics, QWidget* parent)
    : QWidget(parent), diagnostics_(&diagnostics) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* form = new SettingsForm(this);
    layout->addWidget(form);
    QVBoxLayout* section = form->addSection(QStringLiteral("Provider diagnostics"));
    section->addWidget(SettingsForm::caption(
        QStringLiteral("Failures are stored on this computer by default. Optional sharing sends "
                       "only the provider, API area, failure category, app version, and "
                       "aggregate counts. It never sends account, customer, transaction, "
                       "credential, or raw response data."),
        this));
    sharing_ = new QCheckBox(QStringLiteral("Share anonymous failure counts"), this);
    sharing_->setObjectName(QStringLiteral("settings.providerDiagnosticsSharing"));
    sharing_->setFont(theme::font(theme::TextStyle::body));
    // The clicked signal comes from the user and not from setChecked, so rebuild and the clear
    // button can set the box from the store without writing the value back.
    connect(sharing_, &QCheckBox::clicked, this, [this](bool checked) {
        if (diagnostics_) {
            diagnostics_->setSharingEnabled(checked);
        }
    });
    section->addWidget(sharing_);
    entries_ = new QWidget(this);
    entriesLayout_ = new QVBoxLayout(entries_);
    entriesLayout_->setContentsMargins(0, 0, 0, 0);
    entriesLayout_->setSpacing(4);
    section->addWidget(entries_);

    redraw_ = new RedrawCoalescer([this] { rebuild(); }, this);
    connect(&diagnostics, &ProviderFailureDiagnosticsStore::changed, redraw_,
            &RedrawCoalescer::request);
    // The first fill is made directly, as the signal reports later changes alone. It needs
    // sharing_ and entriesLayout_, so it has to follow their creation.
    rebuild();
}

QStringList ProviderDiagnosticsSettingsView::shownLines() const {
    return shownTexts(QStringLiteral("settings.providerFailure"));
}

QStringList ProviderDiagnosticsSettingsView::shownNotes() const {
    return shownTexts(QStringLiteral("settings.preferencesNote"));
}

QStringList ProviderDiagnosticsSettingsView::shownTexts(const QString& name) const {
    QStringList lines;
    for (QLabel* label : entries_->findChildren<QLabel*>(name)) {
        // Rows dropped by rebuild remain children of entries_ until the event loop deletes them.
        // They were hidden first, and skipping hidden labels keeps old lines out of the result.
        if (!label->isHidden()) {
            lines.append(label->text());
        }
    }
    return lines;
}

void ProviderDiagnosticsSettingsView::rebuild() {
    // Taking an item out of a layout frees neither the item nor its widget, so both are dealt with
    // here: the widget is hidden at once and deleted later, the item deleted directly.
    while (QLayoutItem* item = entriesLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        // The button row is a nested layout, so its widgets have to be collected from inside it;
        // its stretch has no widget and is simply deleted.
        if (QLayout* row = item->layout()) {
            while (QLayoutItem* inner = row->takeAt(0)) {
                if (QWidget* widget = inner->widget()) {
                    widget->hide();
                    widget->deleteLater();
                }
                delete inner;
            }
        }
        delete item;
    }
    // With the store gone the list stays empty and the check box keeps its last state.
    if (!diagnostics_) {
        return;
    }
    sharing_->setChecked(diagnostics_->sharingEnabled());
    const auto& entries = diagnostics_->entries();
    // As the copied text writes them: the default locale, the computer's time zone.
    const QLocale locale;
    const QTimeZone zone = QTimeZone::systemTimeZone();
    // Preferences found damaged are recorded beside the failures, and copied with them: they show
    // (and can be copied) with no provider failure as well.
    const QStringList notes = diagnostics_->preferencesNoteLines(locale, zone);
    // This line speaks of failures alone: with no failures and two notes it is shown, followed by
    // the two notes and the buttons.
    if (entries.isEmpty()) {
        QLabel* none = theme::makeLabel(QStringLiteral("No provider failures recorded."),
                                        theme::TextStyle::body, theme::secondaryText(), entries_);
        none->setObjectName(QStringLiteral("settings.noProviderFailures"));
        entriesLayout_->addWidget(none);
    }
    const auto addLine = [this](const QString& text, const QString& name) {
        QLabel* line =
            theme::makeLabel(text, theme::TextStyle::caption, theme::secondaryText(), entries_);
        // The object name is what shownTexts searches by, so failures and notes must keep
        // different names.
        line->setObjectName(name);
        line->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        entriesLayout_->addWidget(line);
    };
    // Failures and notes each have their own limit of shownEntries: 12 failures and 3 notes give
    // min(12, 8) = 8 and min(3, 8) = 3, so 11 lines.
    const qsizetype shown = std::min<qsizetype>(entries.size(), shownEntries);
    for (qsizetype i = 0; i < shown; ++i) {
        addLine(entries[i].supportLine(locale, zone), QStringLiteral("settings.providerFailure"));
    }
    for (qsizetype i = 0; i < std::min<qsizetype>(notes.size(), shownEntries); ++i) {
        addLine(notes[i], QStringLiteral("settings.preferencesNote"));
    }
    if (entries.isEmpty() && notes.isEmpty()) {
        return;
    }
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 6, 0, 0);
    auto* copy = new QPushButton(QStringLiteral("Copy sanitized diagnostics"), entries_);
    copy->setObjectName(QStringLiteral("settings.copyProviderDiagnostics"));
    copy->setFont(theme::font(theme::TextStyle::body, QFont::Medium));
    theme::styleSecondaryButton(copy);
    connect(copy, &QPushButton::clicked, this, [this] {
        if (!diagnostics_) {
            return;
        }
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(diagnostics_->sanitizedExport());
    });
    buttons->addWidget(copy);
    buttons->addStretch();
    auto* clear = new QPushButton(QStringLiteral("Clear diagnostics"), entries_);
    clear->setObjectName(QStringLiteral("settings.clearProviderDiagnostics"));
    clear->setFont(theme::font(theme::TextStyle::body, QFont::Medium));
    theme::styleDestructiveButton(clear);
    connect(clear, &QPushButton::clicked, this, [this] {
        if (diagnostics_) {
            diagnostics_->clear();
            // Clearing also drops the opt-in; the store announces only its entries.
            sharing_->setChecked(diagnostics_->sharingEnabled());
        }
    });
    buttons->addWidget(clear);
    entriesLayout_->addLayout(buttons);
}

}  // namespace vk::ui
