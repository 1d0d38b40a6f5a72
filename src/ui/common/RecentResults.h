#pragma once

#include <QList>

#include <utility>

namespace vk::ui {

// The answers to a costly question for the last few keys it was asked with: a layout pass asks a
// widget or a layout for its height at the same few widths (the smallest, the preferred, the one
// given), each more than once. The oldest answer goes first when a new one comes.
template <typename Key, typename Value, qsizetype kept = 4>
class RecentResults {
public:
    template <typename Compute>
    Value get(const Key& key, Compute&& compute) {
        for (const auto& [known, value] : entries_) {
            if (known == key) {
                return value;
            }
        }
        Value value = std::forward<Compute>(compute)();
        if (entries_.size() == kept) {
            entries_.removeFirst();
        }
        entries_.append({key, value});
        return value;
    }

    void clear() { entries_.clear(); }

private:
    QList<std::pair<Key, Value>> entries_;
};

}  // namespace vk::ui
