/*
 * Draws one metric as a card holding the values of Stripe, RevenueCat or both, with an optional
 * combined total and notes on what is missing. The card's state is its content plus the support
 * code last copied, and the widgets are derived from these. Whenever either changes, rebuild()
 * drops the old body and fills a new one from top to bottom: header, values, notes. An absent
 * value is a case of its own throughout: it is drawn as a dash, may give way to rows per project,
 * and decides whether reasons and support codes appear.
 */
#include "ui/revenuecat/RevenueCatMetricCard.h"

#include "platform/StringCatalog.h"

#include "reporting/MetricValueText.h"
#include "ui/common/ClampedTextLabel.h"
#include "ui/common/FigureLabel.h"
#include "ui/common/Icons.h"
#include "ui/common/PlainTextToolTip.h"
#include "ui/common/StatusColors.h"
#include "ui/common/Theme.h"
#include "ui/common/WrappingRow.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vk::ui {

using theme::TextStyle;

// Each case returns, so the line after the switch serves only a value that none of the cases
// names. Without a default label, compilers that check enum switches can still point out a tint
// added later and not handled here.
QColor tintColor(MetricTint tint) {
    switch (tint) {
        case MetricTint::blue:
            return status_colors::blue();
        case MetricTint::green:
            return status_colors::green();
        case MetricTint::purple:
            return status_colors::purple();
        case MetricTint::pink:
            return status_colors::pink();
        case MetricTint::orange:
            return status_colors::orange();
        case MetricTint::cyan:
            return status_colors::cyan();
        case MetricTint::teal:
            return status_colors::teal();
        case MetricTint::red:
            return status_colors::red();
    }
    return theme::brown();
}

namespace {

// One character but three bytes in UTF-8, so it has to go through QString::fromUtf8; a Latin-1
// conversion would show three wrong characters.
constexpr auto dash = "\u2014";

// Figures are drawn in the text style's font: its digits are tabular in the desktop fonts we ship
// with. Each figure label is made in its final font at once, so it is measured in no other.
//
// A figure never cut: where its place is too narrow it is drawn smaller, then shorter, with the
// whole figure at hand.
FigureLabel* valueLabel(const std::optional<QString>& value, TextStyle style, QFont::Weight weight,
                        QWidget* parent) {
    // Only an absent value becomes the dash in the secondary colour. A present one, even "0" or an
    // empty string, is drawn as given in the main text colour.
    return makeFigureLabel(value.value_or(QString::fromUtf8(dash)), style,
                           value ? theme::brown() : theme::secondaryText(), parent, weight);
}

}  // namespace

RevenueCatMetricCard::RevenueCatMetricCard(Content content, QWidget* parent)
    : QFrame(parent), content_(std::move(content)) {
    setObjectName(QStringLiteral("insights.metric.") + content_.metric.title);
    // Drawn by the application's style sheet (a card's background, hairline and corners).
    frame_ = new QVBoxLayout(this);
    // The body brings its own margins of 16, so the frame adds none; otherwise the two would add
    // up.
    frame_->setContentsMargins(0, 0, 0, 0);
    // Must come after frame_ is created, because rebuild() adds the body to that layout.
    rebuild();
}

// Equal content leaves the widgets alone, so a refresh that brings the same figures does not
// destroy a button that has the focus or is being pressed. The copied code is kept across a
// change: if the new content lists the same code, it still shows its check mark.
void RevenueCatMetricCard::setContent(Content content) {
    if (content == content_) {
        return;
    }
    content_ = std::move(content);
    rebuild();
}

// Speaks only for the providers the card shows. A missing Stripe value is read as "unavailable",
// while a missing RevenueCat value is read with its reason when there is one. With title
// "Revenue", detail "This month", Stripe at "$10" and RevenueCat absent without a reason, the
// result is "Revenue. This month. Stripe: $10 RevenueCat: unavailable".
QString RevenueCatMetricCard::accessibilityLabel() const {
    QString stripe;
    if (content_.showsStripe) {
        stripe = uiText("Stripe: ") + content_.stripeValue.value_or(uiText("unavailable"));
    }
    QString revenueCat;
    if (content_.showsRevenueCat) {
        revenueCat = uiText("RevenueCat: ") +
                     content_.revenueCatValue.value_or(
                         content_.revenueCatUnavailable.value_or(uiText("unavailable")));
    }
    return content_.metric.title + QStringLiteral(". ") + content_.metric.detail +
           QStringLiteral(". ") + stripe + QLatin1Char(' ') + revenueCat;
}

void RevenueCatMetricCard::copySupportCode(const QString& code) {
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(code);
    // Set before the rebuild, since supportBlock() compares each code with it to choose the symbol
    // and the accessible name.
    copiedSupportCode_ = code;
    rebuild();
}

// One line of the two-provider layout: name, figure and, only when the value is absent and a
// reason is given, an info symbol with the reason as its tool tip. A reason that comes along with
// a value is not shown.
QWidget* RevenueCatMetricCard::providerValue(const QString& provider,
                                             const std::optional<QString>& value,
                                             const std::optional<QString>& message,
                                             QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("insights.metric.provider.") + provider);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    line->addWidget(theme::makeLabel(provider, TextStyle::caption, theme::secondaryText(), row));
    auto* text = valueLabel(value, TextStyle::callout, QFont::DemiBold, row);
    text->setObjectName(QStringLiteral("insights.metric.value"));
    line->addWidget(text);
    if (!value && message) {
        auto* info = new QLabel(row);
        info->setObjectName(QStringLiteral("insights.metric.unavailableInfo"));
        icons::setSymbol(info, QStringLiteral("info.circle"), 12, theme::secondaryText());
        setPlainTextToolTip(info, *message);
        line->addWidget(info);
    }
    line->addStretch(1);
    return row;
}

QWidget* RevenueCatMetricCard::combinedValue(const QString& value, QWidget* parent) {
    auto* block = new QWidget(parent);
    block->setObjectName(QStringLiteral("insights.metric.combined"));
    // Gives the block a single name with caption and figure together, so that assistive technology
    // can announce what the number means.
    block->setAccessibleName(uiText("Combined total: ") + value);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    column->addWidget(
        theme::makeLabel(uiText("Combined"), TextStyle::caption, theme::secondaryText(), block), 0,
        Qt::AlignRight);
    auto* text = makeFigureLabel(value, TextStyle::title2, theme::brown(), block, QFont::Bold);
    text->setObjectName(QStringLiteral("insights.metric.combinedValue"));
    column->addWidget(text, 0, Qt::AlignRight);
    return block;
}

// Lists the figure of each project under an optional title; an empty title adds no caption line.
// The compact form, used beside Stripe's value, has tighter spacing and smaller figures than the
// form that has the card to itself.
QWidget* RevenueCatMetricCard::projectBlock(bool compact, const QString& title, QWidget* parent) {
    auto* block = new QWidget(parent);
    block->setObjectName(QStringLiteral("insights.metric.projects"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    if (!title.isEmpty()) {
        column->addWidget(
            theme::makeLabel(title, TextStyle::caption, theme::secondaryText(), block));
    }
    for (const RevenueCatProjectMetricValue& value : content_.revenueCatProjectValues) {
        auto* row = new QHBoxLayout();
        row->setSpacing(compact ? 6 : 8);
        auto* name =
            theme::makeLabel(value.projectName, TextStyle::caption, theme::secondaryText(), block);
        // A long project name wraps; the value beside it stays whole.
        name->setWordWrap(true);
        setPlainTextToolTip(name, value.projectName);
        // The stretch of 1 gives the name all the width the figure leaves over, which keeps the
        // figures at the right edge.
        row->addWidget(name, 1);
        row->addSpacing(compact ? 3 : 4);
        auto* text = makeFigureLabel(metric_text::projectMetricValue(value.metric),
                                     compact ? TextStyle::caption : TextStyle::callout,
                                     theme::brown(), block, QFont::DemiBold);
        row->addWidget(text);
        column->addLayout(row);
    }
    return block;
}

QWidget* RevenueCatMetricCard::supportBlock(QWidget* parent) {
    auto* block = new QWidget(parent);
    block->setObjectName(QStringLiteral("insights.metric.supportCodes"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(theme::makeLabel(uiText("Support reference"), TextStyle::caption,
                                       theme::secondaryText(), block));
    for (const QString& code : content_.revenueCatSupportCodes) {
        // Only one code is remembered, so copying a second one moves the check mark to it and the
        // first shows the copy symbol again.
        const bool copied = copiedSupportCode_ == code;
        auto* button = new QPushButton(code, block);
        button->setObjectName(QStringLiteral("insights.metric.copyCode.") + code);
        theme::styleLinkButton(button);
        QFont font = theme::font(TextStyle::caption);
        // The hint helps Qt pick a fixed-width substitute where no font family of the requested
        // name is installed.
        font.setStyleHint(QFont::Monospace);
        font.setFamily(QStringLiteral("monospace"));
        button->setFont(font);
        icons::setSymbol(button,
                         copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"), 12,
                         theme::gold());
        button->setToolTip(uiText("Copy this code to include in your support message."));
        button->setAccessibleName((copied ? uiText("Copied support reference code ")
                                          : uiText("Copy support reference code ")) +
                                  code);
        // The code is captured by value because content_, which the loop reads from, can be
        // replaced while the button exists.
        connect(button, &QPushButton::clicked, this, [this, code] { copySupportCode(code); });
        column->addWidget(button, 0, Qt::AlignLeft);
    }
    return block;
}

// Replaces the whole body, so pointers to widgets inside it must not be kept across a call.
void RevenueCatMetricCard::rebuild() {
    if (body_ != nullptr) {
        // The old body stays in the layout until the event loop deletes it. Hidden, it takes no
        // space there, so the old and new bodies are never laid out together.
        body_->hide();
        // Deletion must be deferred: a click on a support code arrives here from inside the signal
        // of a button that belongs to this body, and deleting it at once would destroy the sender
        // while it is still emitting.
        body_->deleteLater();
    }
    body_ = new QWidget(this);
    body_->setObjectName(QStringLiteral("metricCardBody"));
    frame_->addWidget(body_);
    const Content& c = content_;
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);
    setMinimumHeight(c.showsBothProviders ? 100 : 92);
    setToolTip(c.metric.detail);
    setAccessibleName(accessibilityLabel());

    addHeader(column);

    addValues(column);

    addNotes(column);
    // Takes up spare height, so that a card stretched taller than its content keeps that content
    // at the top.
    column->addStretch(1);
}

void RevenueCatMetricCard::addHeader(QVBoxLayout* column) {
    const Content& c = content_;
    // 1. Header.
    auto* header = new QHBoxLayout();
    header->setSpacing(10);
    auto* symbol = new QLabel(body_);
    icons::setSymbol(symbol, c.metric.symbol, 15, tintColor(c.metric.tint));
    // A fixed width makes titles start at the same place whatever the width of the symbol.
    symbol->setFixedWidth(20);
    header->addWidget(symbol);
    QLabel* title = theme::makeLabel(c.metric.title, TextStyle::headline, theme::brown(), body_);
    title->setWordWrap(true);
    header->addWidget(title, 1);
    column->addLayout(header);
}

void RevenueCatMetricCard::addValues(QVBoxLayout* column) {
    const Content& c = content_;
    // 2. Values.
    // The combined value stands beside the providers' values while both fit, else under them.
    auto* values = new WrappingRow();
    values->setAlignment(Qt::AlignRight);
    values->setHorizontalSpacing(8);
    values->setVerticalSpacing(8);
    auto* providers = new QVBoxLayout();
    providers->setSpacing(7);
    // Project rows stand in only for a missing overall value. With projects at "$10" and "$20" and
    // no overall value, both rows appear; once an overall value exists, it alone is drawn.
    const bool projectRows = !c.revenueCatValue && !c.revenueCatProjectValues.empty();
    if (c.showsBothProviders) {
        if (c.showsStripe) {
            providers->addWidget(
                providerValue(QStringLiteral("Stripe"), c.stripeValue, c.stripeUnavailable, body_));
        }
        if (c.showsRevenueCat && projectRows) {
            QWidget* block = projectBlock(true, QStringLiteral("RevenueCat"), body_);
            // The rows need a reason for the missing overall figure: the one that came with the
            // content, else this general one.
            setPlainTextToolTip(
                block, c.revenueCatUnavailable.value_or(
                           uiText("RevenueCat project values are shown separately because a "
                                  "duplicate-safe combined value is unavailable.")));
            providers->addWidget(block);
        } else if (c.showsRevenueCat) {
            providers->addWidget(providerValue(QStringLiteral("RevenueCat"), c.revenueCatValue,
                                               c.revenueCatUnavailable, body_));
        }
    } else if (c.showsRevenueCat) {
        if (projectRows) {
            providers->addWidget(projectBlock(false, QString(), body_));
        } else {
            auto* large = valueLabel(c.revenueCatValue, TextStyle::title2, QFont::DemiBold, body_);
            large->setObjectName(QStringLiteral("insights.metric.value"));
            providers->addWidget(large);
        }
    } else {
        // Also reached when neither provider is flagged as shown; the card then draws Stripe's
        // value or the dash.
        auto* large = valueLabel(c.stripeValue, TextStyle::title2, QFont::DemiBold, body_);
        large->setObjectName(QStringLiteral("insights.metric.value"));
        providers->addWidget(large);
    }
    values->addLayout(providers, 1);
    // A sum is drawn only when the card shows both providers; in a card for one provider it is
    // ignored even if present. The placement then picks one of the two spots, so the total appears
    // once at most.
    const bool combined = c.showsBothProviders && c.summedValue.has_value();
    if (combined && c.combinedValuePlacement == CombinedValuePlacement::trailing) {
        values->addWidget(combinedValue(*c.summedValue, body_));
    }
    column->addLayout(values);
    if (combined && c.combinedValuePlacement == CombinedValuePlacement::bottom) {
        auto* row = new QHBoxLayout();
        row->setContentsMargins(0, 2, 0, 0);
        row->addStretch(1);
        row->addWidget(combinedValue(*c.summedValue, body_));
        column->addLayout(row);
    }
}

void RevenueCatMetricCard::addNotes(QVBoxLayout* column) {
    const Content& c = content_;
    // 3. Why RevenueCat has no value, and the codes to quote.
    if (c.showsRevenueCat && !c.revenueCatValue && c.revenueCatUnavailable) {
        // The whole explanation, on as many lines as it takes: cut after two lines it stopped
        // mid-sentence, and the reason is what the card is there to give.
        auto* why = new ClampedTextLabel(*c.revenueCatUnavailable, 12, body_);
        why->setFont(theme::font(TextStyle::caption));
        why->setTextColor(theme::secondaryText());
        why->setObjectName(QStringLiteral("insights.metric.revenueCatUnavailable"));
        column->addWidget(why);
    }
    // Codes depend on the value being absent, not on a reason being given, so they can appear
    // without an explanation above them.
    if (c.showsRevenueCat && !c.revenueCatValue && !c.revenueCatSupportCodes.isEmpty()) {
        column->addWidget(supportBlock(body_));
    }
    // The footnote does not depend on the value. Incompleteness takes precedence: an incomplete
    // metric with period "Month 3" reads "Incomplete period", a complete one "Cohort: Month 3". A
    // complete metric whose period is absent or does not start with "Month", matched
    // case-sensitively, gets no footnote.
    if (c.showsRevenueCat && c.revenueCatMetric) {
        QString footnote;
        if (c.revenueCatMetric->isIncomplete) {
            footnote = uiText("Incomplete period");
        } else if (c.revenueCatMetric->period &&
                   c.revenueCatMetric->period->startsWith(QLatin1String("Month"))) {
            footnote = uiText("Cohort: ") + *c.revenueCatMetric->period;
        }
        if (!footnote.isEmpty()) {
            auto* note =
                theme::makeLabel(footnote, TextStyle::caption, theme::secondaryText(), body_);
            note->setObjectName(QStringLiteral("insights.metric.footnote"));
            column->addWidget(note);
        }
    }
    // Written out only when Stripe stands alone. Beside RevenueCat, the same reason is already at
    // hand in the info symbol that providerValue() adds.
    if (c.showsStripe && !c.showsBothProviders && !c.stripeValue && c.stripeUnavailable) {
        auto* why = theme::makeLabel(*c.stripeUnavailable, TextStyle::caption,
                                     theme::secondaryText(), body_);
        why->setObjectName(QStringLiteral("insights.metric.stripeUnavailable"));
        why->setWordWrap(true);
        column->addWidget(why);
    }
}

}  // namespace vk::ui
