/*
 * Adds exactly two widgets to the caller's line: a logo slot, then either a mark or an empty gap.
 * Call it before adding the row's texts, because their common starting point depends on these two
 * coming first.
 */
#include "ui/common/ActivityMarks.h"

#include "ui/common/ActivityOutcomeMark.h"
#include "ui/common/ActivityProviderLogo.h"

#include <QHBoxLayout>

#include <algorithm>

namespace vk::ui {

void addActivityMarks(QHBoxLayout* line, UnifiedActivity::Provider provider,
                      UnifiedActivity::Outcome outcome, QWidget* parent) {
    const QSize stripe = ActivityProviderLogo::frameSize(UnifiedActivity::Provider::stripe);
    const QSize revenueCat = ActivityProviderLogo::frameSize(UnifiedActivity::Provider::revenueCat);
    auto* logoSlot = new QWidget(parent);
    logoSlot->setObjectName(QStringLiteral("activity.providerLogoSlot"));
    // Frames of 34 × 18 and 18 × 18 give a slot of 34 × 18, which leaves 8 pixels free on each
    // side of the narrower logo.
    logoSlot->setFixedSize(std::max(stripe.width(), revenueCat.width()),
                           std::max(stripe.height(), revenueCat.height()));
    auto* slotLine = new QHBoxLayout(logoSlot);
    slotLine->setContentsMargins(0, 0, 0, 0);
    slotLine->addWidget(new ActivityProviderLogo(provider, logoSlot), 0, Qt::AlignCenter);
    line->addWidget(logoSlot, 0, Qt::AlignVCenter);

    // A neutral mark hides itself, and layouts give hidden widgets no room, so that case needs the
    // gap below.
    if (outcome != UnifiedActivity::Outcome::neutral) {
        line->addWidget(new ActivityOutcomeMark(outcome, parent), 0, Qt::AlignVCenter);
        return;
    }
    // Every mark has one size; it is measured once.
    static const QSize markSize = ActivityOutcomeMark(UnifiedActivity::Outcome::succeeded).size();
    auto* gap = new QWidget(parent);
    gap->setObjectName(QStringLiteral("activity.outcomeMarkGap"));
    gap->setFixedSize(markSize);
    line->addWidget(gap, 0, Qt::AlignVCenter);
}

}  // namespace vk::ui
