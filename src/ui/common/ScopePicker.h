#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QWidget;

namespace vk::ui {

class SymbolLabel;

// The row of a provider's scope selector, laid out on its owner: a combo box of the scopes (the
// aggregate of them all first, where offered) or, with a single scope, that scope's name beside a
// symbol. Which scopes there are, and what picking one does, belong to the owner.
class ScopePicker {
public:
    struct Entry {
        QString label;
        QString value;
    };

    // `picked` gets the value of the entry the user activates.
    ScopePicker(QWidget* owner, const QString& singleSymbol, bool compact,
                std::function<void(const QString&)> picked);

    QComboBox* picker() const { return picker_; }
    SymbolLabel* single() const { return single_; }

    // The combo box alone, filled with `all` (when given) and `entries`, `current` chosen.
    void showChoices(const std::optional<Entry>& all, const std::vector<Entry>& entries,
                     const QString& current);
    // The single scope's name alone.
    void showSingle(const QString& text);
    // Neither: there is no scope to show.
    void showNone();

private:
    QComboBox* picker_;
    SymbolLabel* single_;
};

}  // namespace vk::ui
