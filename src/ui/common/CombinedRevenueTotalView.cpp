/*
 * Shows one revenue figure for a selectable source, with a status line or an offer to connect. The
 * constructor builds the widgets once, and redraw() afterwards only changes their texts and
 * visibility. Changes of either model or of the stored source reach redraw() through a coalescer,
 * which merges bursts of signals. The picker never updates the card directly: it writes the
 * preference, and the preference's change signal brings the redraw. All displayed values come from
 * a CombinedRevenueCardFigures built afresh for each redraw.
 */
#include "ui/common/CombinedRevenueTotalView.h"

#include "platform/StringCatalog.h"

#include "models/revenuecat/RevenueCatReportingModel.h"
#include "models/stripe/StripeSandboxDashboardModel.h"
#include "ui/common/BusyIndicator.h"
#include "ui/common/FigureLabel.h"
#include "ui/common/PreferenceBinding.h"
#include "ui/common/RedrawCoalescer.h"
#include "ui/common/SegmentedControl.h"
#include "ui/common/SymbolLabel.h"
#include "ui/common/Theme.h"
#include "ui/common/WrappingRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

namespace vk::ui {

using theme::TextStyle;

namespace {

// Titles follow the order of allOverviewRevenueSources, so a segment's index is also the index of
// its source in that array. indexOf() and the picker's handler depend on this.
QStringList sourceTitles() {
    QStringList titles;
    for (OverviewRevenueSource source : allOverviewRevenueSources) {
        titles << title(source);
    }
    return titles;
}

// The inverse of the picker's index lookup. A source that is not in the array selects the first
// segment.
int indexOf(OverviewRevenueSource source) {
    for (std::size_t i = 0; i < allOverviewRevenueSources.size(); ++i) {
        if (allOverviewRevenueSources[i] == source) {
            return static_cast<int>(i);
        }
    }
    return 0;
}

}  // namespace

CombinedRevenueTotalView::CombinedRevenueTotalView(StripeSandboxDashboardModel& stripeModel,
                                                   RevenueCatReportingModel& revenueCatModel,
                                                   std::shared_ptr<UserDefaults> defaults,
                                                   std::function<void()> openIntegrations,
                                                   bool compact, QWidget* parent)
    : QFrame(parent),
      stripeModel_(&stripeModel),
      revenueCatModel_(&revenueCatModel),
      openIntegrations_(std::move(openIntegrations)),
      compact_(compact) {
    setObjectName(QLatin1String(identifier));
    setAccessibleName(uiText("Revenue"));
    // Drawn by the application's style sheet (a card's background, hairline and corners).
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // Must exist before the first redraw(), which reads the chosen source through it.
    sourcePreference_ =
        new PreferenceBinding(std::move(defaults), preference::overviewRevenueSource, this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(13);

    buildHeader(column);

    buildPicker(column);

    buildStatus(column);

    redraw_ = new RedrawCoalescer([this] { redraw(); }, this);
    connect(&stripeModel, &StripeSandboxDashboardModel::changed, redraw_,
            &RedrawCoalescer::request);
    connect(&revenueCatModel, &RevenueCatReportingModel::changed, redraw_,
            &RedrawCoalescer::request);
    connect(sourcePreference_, &PreferenceBinding::changed, redraw_, &RedrawCoalescer::request);
    // The first drawing is made directly, not requested, so the card has its content before the
    // constructor returns.
    redraw();
}

void CombinedRevenueTotalView::buildHeader(QVBoxLayout* column) {
    // 1. Title and subtitle, and the figure at the trailing edge; where both do not fit side by
    // side, the figure goes to a line of its own under the title.
    auto* header = new WrappingRow();
    header->setHorizontalSpacing(12);
    header->setVerticalSpacing(6);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(4);
    title_ = theme::makeLabel(QString(), TextStyle::headline, theme::brown(), this);
    title_->setObjectName(QStringLiteral("overview.combinedRevenueTitle"));
    title_->setWordWrap(true);
    titles->addWidget(title_);
    subtitle_ = theme::makeLabel(QString(), TextStyle::caption, theme::secondaryText(), this);
    subtitle_->setObjectName(QStringLiteral("overview.combinedRevenueSubtitle"));
    subtitle_->setWordWrap(true);
    titles->addWidget(subtitle_);
    header->addLayout(titles, 1);
    figure_ = makeFigureLabel(QString(), TextStyle::title2, theme::brown(), this, QFont::DemiBold);
    figure_->setObjectName(QLatin1String(figureIdentifier));
    // The figure, the dash and the progress indicator share this trailing place. All three are in
    // the row permanently, and redraw() shows exactly one of them.
    header->addWidget(figure_);
    dash_ = theme::makeLabel(QStringLiteral("\u2014"), TextStyle::title2, theme::secondaryText(),
                             this, QFont::DemiBold);
    dash_->setObjectName(QStringLiteral("overview.combinedRevenueUnavailable"));
    dash_->setAccessibleName(uiText("Revenue unavailable"));
    header->addWidget(dash_);
    progress_ = new BusyIndicator(18, theme::secondaryText(), this);
    progress_->setObjectName(QStringLiteral("overview.combinedRevenueProgress"));
    progress_->setAccessibleName(uiText("Loading revenue"));
    header->addWidget(progress_, 0, Qt::AlignVCenter);
    column->addLayout(header);
}

void CombinedRevenueTotalView::buildPicker(QVBoxLayout* column) {
    // 2. The source picker.
    picker_ = new SegmentedControl(sourceTitles(), this);
    theme::setIdentifier(picker_, QLatin1String(pickerIdentifier), uiText("Revenue source"));
    connect(picker_, &SegmentedControl::currentIndexChanged, this, [this](int index) {
        // The index is signed and is checked at both ends, so a value such as -1 for no selection
        // never reaches the array.
        if (index >= 0 && index < static_cast<int>(allOverviewRevenueSources.size())) {
            sourcePreference_->setValue(rawValue(allOverviewRevenueSources[index]));
        }
    });
    column->addWidget(picker_, 0, Qt::AlignLeft);
}

void CombinedRevenueTotalView::buildStatus(QVBoxLayout* column) {
    // 3. The status block.
    status_ = new SymbolLabel(QStringLiteral("info.circle"), QString(), TextStyle::caption,
                              theme::secondaryText(), this);
    status_->setObjectName(QLatin1String(statusIdentifier));
    status_->setWordWrap(true);
    column->addWidget(status_);
    footnote_ = theme::makeLabel(CombinedRevenueCardFigures::footnoteText(), TextStyle::caption,
                                 theme::secondaryText(), this);
    {
        // The smallest caption size.
        QFont smaller = footnote_->font();
        // One pixel below the caption size but at least 9: a caption of 12 gives 11, and a caption
        // of 9 stays at 9.
        smaller.setPixelSize(std::max(9, theme::pixelSize(TextStyle::caption) - 1));
        footnote_->setFont(smaller);
    }
    footnote_->setObjectName(QStringLiteral("overview.combinedRevenueFootnote"));
    footnote_->setWordWrap(true);
    column->addWidget(footnote_);
    unavailable_ = new SymbolLabel(QStringLiteral("info.circle"), QString(), TextStyle::caption,
                                   theme::secondaryText(), this);
    unavailable_->setObjectName(QStringLiteral("overview.sourceUnavailable"));
    unavailable_->setWordWrap(true);
    column->addWidget(unavailable_);
    connectButton_ = new QPushButton(this);
    connectButton_->setObjectName(QStringLiteral("overview.connectSource"));
    theme::stylePrimaryButton(connectButton_, 32);
    connect(connectButton_, &QPushButton::clicked, this, [this] {
        // An empty function is allowed; the button then does nothing.
        if (openIntegrations_) {
            openIntegrations_();
        }
    });
    column->addWidget(connectButton_, 0, Qt::AlignLeft);
}

// Parsed from the preference on each call and not stored in the card, so it cannot differ from
// what other users of the preference read.
OverviewRevenueSource CombinedRevenueTotalView::source() const {
    return overviewRevenueSourceFromStored(sourcePreference_->value());
}

// Both models must be alive here, since their pointers are dereferenced without a check. redraw()
// tests them before it calls this.
CombinedRevenueCardFigures CombinedRevenueTotalView::figures() const {
    return CombinedRevenueCardFigures(stripeModel_->state(), revenueCatModel_->state(), source());
}

void CombinedRevenueTotalView::redraw() {
    // The QPointers turn null when a model is destroyed. A redraw still pending at that time then
    // leaves the card as it was, and it is not counted.
    if (!stripeModel_ || !revenueCatModel_) {
        return;
    }
    ++redrawCount_;
    const CombinedRevenueCardFigures card = figures();
    title_->setText(card.title);
    subtitle_->setText(card.subtitle);

    const std::optional<QString> amount = card.formattedAmount();
    // A provider still awaiting its connection counts as connected, so the connect button does not
    // appear in the meantime.
    const bool connected = card.hasConnectedProvider || card.awaitingConnection;
    figure_->setVisible(connected && amount.has_value());
    // Set even while the label is hidden, with an empty text for a missing amount, so no earlier
    // figure stays behind in it.
    figure_->setFigure(amount.value_or(QString()));
    progress_->setVisible(connected && !amount && card.isLoading);
    // The three conditions exclude each other. Not connected gives the dash; connected gives the
    // figure if there is an amount, else the progress indicator while loading, else the dash.
    dash_->setVisible(!connected || (!amount && !card.isLoading));

    {
        // Without the blocker, moving the selection from here could emit currentIndexChanged and
        // write the preference again in response to its own change.
        const QSignalBlocker quiet(picker_);
        picker_->setCurrentIndex(indexOf(card.source));
    }

    status_->setVisible(connected);
    // The footnote needs all three: a connection, the full form of the card, and both providers
    // together as the source.
    footnote_->setVisible(connected && !compact_ && card.source == OverviewRevenueSource::all);
    unavailable_->setVisible(!connected);
    connectButton_->setVisible(!connected);
    // Only the visible block gets new texts. The hidden one may keep old ones, because each redraw
    // that shows a block also fills it.
    if (connected) {
        status_->setText(card.statusText());
        status_->setSymbol(card.statusSymbol(), theme::secondaryText());
        status_->setAccessibleName(card.statusText());
    } else {
        unavailable_->setText(card.sourceUnavailableMessage);
        unavailable_->setAccessibleName(card.sourceUnavailableMessage);
        connectButton_->setText(card.connectButtonTitle());
    }
}

}  // namespace vk::ui
