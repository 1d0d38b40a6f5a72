/*
 * Lays out one activity as a row of marks, two stacked lines of text and an optional amount. The
 * constructor takes the activity over and derives everything from that copy, once; there is no way
 * to update a row, so a changed activity needs a new one. The static text functions use only their
 * arguments and the locale, and can be called without a row.
 */
#include "ui/common/CompactActivityRow.h"

#include "platform/StringCatalog.h"

#include "ui/common/ActivityMarks.h"
#include "ui/common/ActivityOutcomeMark.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/FigureLabel.h"
#include "ui/common/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

namespace vk::ui {

using theme::TextStyle;

namespace {

ElidedLabel* oneLine(const QString& text, TextStyle style, QFont::Weight weight,
                     const QColor& color, const QString& name, QWidget* parent) {
    auto* label = new ElidedLabel(text, parent);
    label->setObjectName(name);
    label->setFont(theme::font(style, weight));
    label->setTextColor(color);
    // Ignored lets the layout disregard the text's own width: a long title is elided instead of
    // widening the row.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return label;
}

}  // namespace

CompactActivityRow::CompactActivityRow(UnifiedActivity activity, QWidget* parent)
    : QWidget(parent), activity_(std::move(activity)) {
    setObjectName(QLatin1String(identifier));
    // Reads the member, because the parameter of the same content has already been moved from.
    setAccessibleName(accessibleText(activity_));
    setFocusPolicy(Qt::NoFocus);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 9, 12, 9);
    row->setSpacing(9);
    addActivityMarks(row, activity_.provider, activity_.outcome, this);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(oneLine(activity_.title, TextStyle::subheadline, QFont::Medium, theme::brown(),
                             QStringLiteral("activity.row.title"), this));
    texts->addWidget(oneLine(secondaryText(activity_), TextStyle::caption, QFont::Normal,
                             theme::secondaryText(), QStringLiteral("activity.row.secondary"),
                             this));
    // The texts take all the width that the marks and the amount leave over.
    row->addLayout(texts, 1);
    row->addSpacing(6);

    // Without an amount there is no label at all, and the texts reach to the trailing edge; only
    // the accessible text mentions the gap.
    if (activity_.amount) {
        // Never cut: smaller, or in a shorter form with the whole amount at hand, in a narrow row.
        FigureLabel* amount =
            makeFigureLabel(*activity_.amount, TextStyle::subheadline,
                            ActivityOutcomeMark::colorOf(activity_.outcome), this, QFont::Medium);
        amount->setObjectName(QStringLiteral("activity.row.amount"));
        amount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(amount, 0, Qt::AlignVCenter);
    }
}

QString CompactActivityRow::dateText(const QDateTime& date) {
    const QLocale locale;
    // Date and time are both taken from the converted value, so they agree around midnight: 23:30
    // UTC on 5 March is shown at UTC+1 as 6 March, 00:30.
    const QDateTime local = date.toLocalTime();
    return locale.toString(local.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(", ") +
           locale.toString(local.time(), QLocale::ShortFormat);
}

QString CompactActivityRow::secondaryText(const UnifiedActivity& activity) {
    return activity.sourceLabel() + QStringLiteral(" \u00B7 ") +
           (activity.detail.isEmpty() ? dateText(activity.date) : activity.detail);
}

QString CompactActivityRow::accessibleText(const UnifiedActivity& activity) {
    const QString outcome = title(activity.outcome);
    return QStringList{activity.sourceLabel(), activity.title,
                       outcome.isEmpty() ? activity.detail : outcome,
                       activity.amount.value_or(uiText("amount unavailable"))}
        .join(QStringLiteral(", "));
}

}  // namespace vk::ui
