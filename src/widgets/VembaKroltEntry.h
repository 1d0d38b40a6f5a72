#pragma once

#include <QDateTime>

#include "snapshot/VembaKroltWidgetSnapshot.h"
#include "widgets/WidgetPlugin.h"

namespace vk {

// One timeline entry: the record to draw from a moment on. Immutable once made.
class VembaKroltEntry final : public WidgetEntry {
public:
    VembaKroltEntry(QDateTime date, VembaKroltWidgetSnapshot snapshot)
        : date_(std::move(date)), snapshot_(std::move(snapshot)) {}

    QDateTime date() const override { return date_; }
    const VembaKroltWidgetSnapshot& snapshot() const { return snapshot_; }
    QStringList describe() const override;

private:
    QDateTime date_;
    VembaKroltWidgetSnapshot snapshot_;
};

}  // namespace vk
