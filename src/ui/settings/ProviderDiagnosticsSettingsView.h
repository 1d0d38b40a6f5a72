#pragma once

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vk {
class ProviderFailureDiagnosticsStore;
}

namespace vk::ui {

class RedrawCoalescer;

// The Diagnostics tab: the provider failures recorded as codes (the eight newest shown) and the
// notes of preferences found damaged (the eight newest), the opt-in to share anonymous failure
// counts, a copy of every recorded failure and note for support, and clearing the record.
class ProviderDiagnosticsSettingsView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int shownEntries = 8;

    explicit ProviderDiagnosticsSettingsView(ProviderFailureDiagnosticsStore& diagnostics,
                                             QWidget* parent = nullptr);

    QCheckBox* sharingToggle() const { return sharing_; }
    // The support lines on screen, newest first.
    QStringList shownLines() const;
    // The preferences notes on screen, newest first.
    QStringList shownNotes() const;

private:
    void rebuild();
    QStringList shownTexts(const QString& name) const;

    QPointer<ProviderFailureDiagnosticsStore> diagnostics_;
    QCheckBox* sharing_;
    QWidget* entries_;
    QVBoxLayout* entriesLayout_;
    RedrawCoalescer* redraw_;
};

}  // namespace vk::ui
