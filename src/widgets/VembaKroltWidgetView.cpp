#include "widgets/VembaKroltWidgetView.h"

#include "platform/FigureForms.h"
#include "platform/StringCatalog.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>

#include "widgets/WidgetSymbols.h"

namespace vk {

namespace {

// Text sizes in device-independent pixels. The widget's frame has a fixed size, so its text
// does too: a larger desktop font would push the figure out of the frame.
constexpr int captionSize = 11;
constexpr int headlineSize = 13;
constexpr int subheadlineSize = 12;
constexpr int bodySize = 13;
constexpr int title3Size = 16;
constexpr int symbolSize = 17;
constexpr int insightSymbolSize = 15;
constexpr int cornerRadius = 18;

constexpr int frameMargin = 16;
// The smallest text a figure beside another text may take: the caption's size, still read at a
// glance on the desktop.
constexpr int smallestFigureSize = captionSize;
// What a name keeps of its line beside a figure before the figure moves under it.
constexpr int smallestNameWidth = 96;

// A one-line label for names and fixed texts: it first shrinks its text (down to a floor) and
// then elides it, so a long name never runs past the frame or onto a second line, nor pushes a
// figure out of it. A text cut short keeps its whole wording in the tool tip and the accessible
// name.
class FittedLabel : public QLabel {
public:
    FittedLabel(const QString& text, qreal minimumScale, QWidget* parent)
        : QLabel(text, parent), minimumScale_(minimumScale) {
        setTextFormat(Qt::PlainText);
        setWordWrap(false);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    QSize minimumSizeHint() const override {
        // Layouts may squeeze the label; painting shrinks and elides to fit.
        return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 2,
                QLabel::minimumSizeHint().height()};
    }

protected:
    // Whether painting shrinks and elides the text to the label's width; off for a text known to
    // fit, which is then drawn as a plain label draws it.
    bool fitting() const { return fitting_; }
    void setFitting(bool fitting) { fitting_ = fitting; }

    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        if (fitting_) {
            shownText();
        }
    }

    void paintEvent(QPaintEvent* event) override {
        if (!fitting_) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::TextAntialiasing);
        QFont drawn;
        const QString shown = shownText(&drawn);
        painter.setFont(drawn);
        painter.setPen(palette().color(foregroundRole()));
        painter.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine, shown);
    }

    // Told the text as drawn whenever it may have changed: a text cut short keeps its whole
    // wording within reach.
    virtual void shows(const QString& shown) {
        const QString whole = shown == text() ? QString() : text();
        if (toolTip() != whole) {
            setToolTip(whole);
            setAccessibleName(whole);
        }
    }

private:
    // The text as it is drawn in the label's width, in `drawn`'s font.
    QString shownText(QFont* drawn = nullptr) {
        QFont font = this->font();
        const qreal width = contentsRect().width();
        const qreal natural = QFontMetricsF(font).horizontalAdvance(text());
        if (natural > width && minimumScale_ < 1.0) {
            const qreal scale = std::max(minimumScale_, width / natural);
            font.setPixelSize(
                std::max(1, static_cast<int>(std::floor(this->font().pixelSize() * scale))));
        }
        QString shown = QFontMetricsF(font).elidedText(text(), Qt::ElideRight, width);
        shows(shown);
        if (drawn != nullptr) {
            *drawn = font;
        }
        return shown;
    }

    qreal minimumScale_;
    bool fitting_ = true;
};

// A figure: always drawn whole, never cut or elided, since a figure missing its last digits
// reads as another number. It takes the room it is given at its own size if it can, else a
// smaller size down to a floor, else the next shorter form of the figure (without its cents,
// then in thousands or millions rounded toward zero), the whole figure then in its tool tip and
// accessible name. Only a text that is no amount and fits in no size is elided, like a name.
class FigureLabel final : public FittedLabel {
public:
    FigureLabel(const QString& figure, QWidget* parent)
        : FittedLabel(figure, 1.0, parent), figure_(figure) {
        setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    }

    // The width the figure needs whole at its own size.
    int naturalWidth() const { return QLabel::sizeHint().width(); }

    // Chooses the fullest form of the figure, at the largest size from the label's own down to
    // `smallestPixelSize`, whose line needs no more than `room` pixels.
    void fitTo(int room, int smallestPixelSize) {
        room_ = room;
        const QFont natural = font();
        const int largest = natural.pixelSize();
        const QStringList forms = figureForms(figure_);
        for (const QString& form : forms) {
            for (int size = largest; size >= std::min(largest, smallestPixelSize); --size) {
                QFont candidate = natural;
                candidate.setPixelSize(size);
                setFont(candidate);
                setText(form);
                if (QLabel::sizeHint().width() <= room) {
                    setFitting(false);
                    shows(form);
                    return;
                }
            }
        }
        // No form fits (a text that is no amount): it is elided as drawn.
        setFitting(true);
        shows(text());
    }

    QSize sizeHint() const override {
        QSize hint = QLabel::sizeHint();
        if (fitting()) {
            hint.setWidth(std::min(hint.width(), room_));
        }
        return hint;
    }

    QSize minimumSizeHint() const override {
        // A figure is never squeezed: its layout gives it the room it was fitted to.
        return sizeHint();
    }

protected:
    void shows(const QString& shown) override {
        const QString whole = shown == figure_ ? QString() : figure_;
        if (toolTip() != whole) {
            setToolTip(whole);
        }
        setAccessibleName(figure_);
    }

private:
    QString figure_;
    int room_ = QWIDGETSIZE_MAX;
};

FigureLabel* makeFigure(const QString& objectName, const QString& figure, int pixelSize, int weight,
                        QWidget* parent) {
    auto* label = new FigureLabel(figure, parent);
    label->setObjectName(objectName);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(static_cast<QFont::Weight>(weight));
    label->setFont(font);
    return label;
}

QColor blend(const QColor& a, const QColor& b, qreal share) {
    return QColor::fromRgbF(static_cast<float>(a.redF() * share + b.redF() * (1 - share)),
                            static_cast<float>(a.greenF() * share + b.greenF() * (1 - share)),
                            static_cast<float>(a.blueF() * share + b.blueF() * (1 - share)));
}

int fractionDigits(const QString& code) {
    static const QStringList zero{
        QStringLiteral("BIF"), QStringLiteral("CLP"), QStringLiteral("DJF"), QStringLiteral("GNF"),
        QStringLiteral("JPY"), QStringLiteral("KMF"), QStringLiteral("KRW"), QStringLiteral("MGA"),
        QStringLiteral("PYG"), QStringLiteral("RWF"), QStringLiteral("UGX"), QStringLiteral("VND"),
        QStringLiteral("VUV"), QStringLiteral("XAF"), QStringLiteral("XOF"), QStringLiteral("XPF")};
    static const QStringList three{QStringLiteral("BHD"), QStringLiteral("JOD"),
                                   QStringLiteral("KWD"), QStringLiteral("OMR"),
                                   QStringLiteral("TND")};
    if (zero.contains(code)) {
        return 0;
    }
    if (three.contains(code)) {
        return 3;
    }
    return 2;
}

// The symbols en_US writes before an amount; every other currency is written with its code and
// a no-break space.
QString currencyPrefix(const QString& code) {
    struct Symbol {
        const char* code;
        const char* symbol;
    };
    static constexpr Symbol symbols[] = {
        {"AUD", "A$"},    {"BRL", "R$"},  {"CAD", "CA$"},   {"CNY", "CN¥"}, {"EUR", "€"},
        {"GBP", "£"},     {"HKD", "HK$"}, {"ILS", "₪"},     {"INR", "₹"},   {"JPY", "¥"},
        {"KRW", "₩"},     {"MXN", "MX$"}, {"NZD", "NZ$"},   {"PHP", "₱"},   {"TWD", "NT$"},
        {"USD", "$"},     {"VND", "₫"},   {"XAF", "FCFA "}, {"XCD", "EC$"}, {"XOF", "F CFA "},
        {"XPF", "CFPF "},
    };
    for (const Symbol& entry : symbols) {
        if (code == QLatin1String(entry.code)) {
            QString symbol = QString::fromUtf8(entry.symbol);
            symbol.replace(QLatin1Char(' '), QChar(0x00A0));
            return symbol;
        }
    }
    return code + QChar(0x00A0);
}

QString pluralUnit(qint64 count, const QString& singular, const QString& plural) {
    return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? singular : plural);
}

}  // namespace

VembaKroltWidgetView::VembaKroltWidgetView(std::shared_ptr<const VembaKroltEntry> entry,
                                           WidgetKind kind, WidgetFamily family,
                                           std::shared_ptr<const Clock> clock, QWidget* parent)
    : QWidget(parent),
      entry_(std::move(entry)),
      kind_(kind),
      family_(family),
      clock_(std::move(clock)) {
    setObjectName(QStringLiteral("widget.") + widgetKindIdentifier(kind));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(widgetFamilySize(family));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(frameMargin, frameMargin, frameMargin, frameMargin);
    switch (kind) {
        case WidgetKind::activity:
            layout->setSpacing(12);
            buildActivityBody(layout);
            break;
        case WidgetKind::insights:
            layout->setSpacing(9);
            buildInsightsBody(layout);
            break;
        default:
            layout->setSpacing(10);
            buildRevenueBody(layout);
            break;
    }
    applyColors();
    refreshRelativeTimes();

    relativeTimer_.setSingleShot(false);
    connect(&relativeTimer_, &QTimer::timeout, this, [this] { refreshRelativeTimes(); });
    if (!relativeTimes_.isEmpty()) {
        relativeTimer_.start(1000);
    }
}

QString VembaKroltWidgetView::title(WidgetKind kind) {
    // The widget's own heading is its name in the gallery, except the balance's, which says what
    // the figure is.
    if (kind == WidgetKind::balance) {
        return uiText("Available balance");
    }
    return widgetKindDisplayName(kind);
}

QString VembaKroltWidgetView::symbol(WidgetKind kind) {
    switch (kind) {
        case WidgetKind::total:
            return QStringLiteral("sum");
        case WidgetKind::stripe:
            return QStringLiteral("creditcard");
        case WidgetKind::revenueCat:
            return QStringLiteral("pawprint");
        case WidgetKind::activity:
            return QStringLiteral("arrow.left.arrow.right");
        case WidgetKind::insights:
            return QStringLiteral("sparkle.magnifyingglass");
        case WidgetKind::balance:
            return QStringLiteral("building.columns");
    }
    return {};
}

std::optional<std::int64_t> VembaKroltWidgetView::amount(WidgetKind kind,
                                                         const VembaKroltWidgetSnapshot& snapshot) {
    switch (kind) {
        case WidgetKind::total:
            return snapshot.totalRevenueMinorUnits;
        case WidgetKind::stripe:
            return snapshot.stripeRevenueMinorUnits;
        case WidgetKind::revenueCat:
            return snapshot.revenueCatRevenueMinorUnits;
        case WidgetKind::balance:
            return snapshot.stripeBalanceMinorUnits;
        case WidgetKind::activity:
        case WidgetKind::insights:
            return std::nullopt;
    }
    return std::nullopt;
}

QString VembaKroltWidgetView::formatted(std::int64_t minorUnits, const QString& currency) {
    const QString code = currency.toUpper();
    const int digits = fractionDigits(code);
    const double value = static_cast<double>(minorUnits) / std::pow(10.0, digits);
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    const QString number = locale.toString(std::fabs(value), 'f', digits);
    if (number.isEmpty()) {
        return code + QLatin1Char(' ') + QString::number(minorUnits);
    }
    return (value < 0 ? QStringLiteral("-") : QString()) + currencyPrefix(code) + number;
}

QString VembaKroltWidgetView::relativeText(const QDateTime& since, const QDateTime& now) {
    const qint64 signedSeconds = since.secsTo(now);
    const qint64 seconds = signedSeconds < 0 ? -signedSeconds : signedSeconds;
    QString span;
    if (seconds < 60) {
        span = pluralUnit(seconds, uiText("sec"), uiText("sec"));
    } else if (seconds < 3600) {
        span = pluralUnit(seconds / 60, uiText("min"), uiText("min"));
        if (seconds % 60 != 0) {
            span += QStringLiteral(", ") + pluralUnit(seconds % 60, uiText("sec"), uiText("sec"));
        }
    } else if (seconds < 86400) {
        span = pluralUnit(seconds / 3600, uiText("hr"), uiText("hr"));
        if ((seconds % 3600) / 60 != 0) {
            span += QStringLiteral(", ") +
                    pluralUnit((seconds % 3600) / 60, uiText("min"), uiText("min"));
        }
    } else {
        span = pluralUnit(seconds / 86400, uiText("day"), uiText("days"));
        if ((seconds % 86400) / 3600 != 0) {
            span += QStringLiteral(", ") +
                    pluralUnit((seconds % 86400) / 3600, uiText("hr"), uiText("hr"));
        }
    }
    return signedSeconds < 0 ? uiText("in %1").arg(span) : uiText("%1 ago").arg(span);
}

bool VembaKroltWidgetView::isNeverSynced(const VembaKroltWidgetSnapshot& snapshot) {
    return snapshot.updatedAt == VembaKroltWidgetSnapshot::empty().updatedAt;
}

QColor VembaKroltWidgetView::accentColor() {
    // A deep gold that keeps its contrast on both light and dark window backgrounds.
    return QColor(0xB8, 0x86, 0x0B);
}

int VembaKroltWidgetView::amountPixelSize() const {
    return family_ == WidgetFamily::systemSmall ? 27 : 34;
}

QStringList VembaKroltWidgetView::texts() const {
    QStringList lines;
    for (const QLabel* label : findChildren<QLabel*>()) {
        if (!label->text().isEmpty() && !label->isHidden()) {
            lines.append(label->objectName() + QStringLiteral(": ") + label->text());
        }
    }
    return lines;
}

QLabel* VembaKroltWidgetView::addLabel(const QString& objectName, const QString& text,
                                       int pixelSize, int weight, bool secondary,
                                       qreal minimumScale) {
    auto* label = new FittedLabel(text, minimumScale, this);
    label->setObjectName(objectName);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(static_cast<QFont::Weight>(weight));
    label->setFont(font);
    if (secondary) {
        secondaryLabels_.append(label);
    }
    return label;
}

QLabel* VembaKroltWidgetView::addSymbol(const QString& objectName, const QString& symbolName,
                                        int size) {
    auto* label = new QLabel(this);
    label->setObjectName(objectName);
    label->setFixedSize(size, size);
    label->setAlignment(Qt::AlignCenter);
    symbols_.append({label, symbolName});
    return label;
}

void VembaKroltWidgetView::addRelativeTime(QLabel* label, const QDateTime& since) {
    relativeTimes_.append({label, since});
}

QBoxLayout* VembaKroltWidgetView::headerRow(QBoxLayout* layout) {
    auto* row = new QHBoxLayout;
    row->setSpacing(7);
    row->addWidget(addSymbol(QStringLiteral("widget.symbol"), symbol(kind_), symbolSize), 0,
                   Qt::AlignVCenter);
    QLabel* heading = addLabel(QStringLiteral("widget.title"), title(kind_), headlineSize,
                               QFont::DemiBold, false);
    const int room =
        widgetFamilySize(family_).width() - 2 * frameMargin - symbolSize - row->spacing();
    if (heading->fontMetrics().horizontalAdvance(heading->text()) > room) {
        // A title too long for the small family's line takes a second line, at its full size,
        // rather than shrinking out of reading size or losing its end.
        delete heading;
        heading = new QLabel(title(kind_), this);
        heading->setObjectName(QStringLiteral("widget.title"));
        heading->setTextFormat(Qt::PlainText);
        heading->setWordWrap(true);
        QFont font = heading->font();
        font.setPixelSize(headlineSize);
        font.setWeight(QFont::DemiBold);
        heading->setFont(font);
        heading->setFixedWidth(room);
    }
    row->addWidget(heading, 0, Qt::AlignVCenter);
    layout->addLayout(row);
    return row;
}

void VembaKroltWidgetView::buildRevenueBody(QBoxLayout* layout) {
    const VembaKroltWidgetSnapshot& snapshot = entry_->snapshot();
    QBoxLayout* header = headerRow(layout);
    header->addStretch(1);
    layout->addStretch(1);

    const std::optional<std::int64_t> figure = amount(kind_, snapshot);
    QLabel* amountLabel = nullptr;
    if (!figure) {
        amountLabel =
            addLabel(QStringLiteral("widget.amount"), QStringLiteral("—"), 32, QFont::Medium, true);
    } else {
        // The figure has a line of its own; it may shrink to 0.65 of its size before it takes
        // a shorter form.
        FigureLabel* fitted =
            makeFigure(QStringLiteral("widget.amount"), formatted(*figure, snapshot.currency),
                       amountPixelSize(), QFont::DemiBold, this);
        fitted->fitTo(widgetFamilySize(family_).width() - 2 * frameMargin,
                      static_cast<int>(std::ceil(amountPixelSize() * 0.65)));
        amountLabel = fitted;
    }
    layout->addWidget(amountLabel);

    QLabel* period = addLabel(QStringLiteral("widget.period"), snapshot.period, captionSize,
                              QFont::Normal, true);
    QLabel* status = addLabel(QStringLiteral("widget.syncStatus"), QString(), captionSize,
                              QFont::Normal, true, 0.85);
    // The longest text the status takes while it counts (up to a day, then in days).
    const QString longestStatus =
        isNeverSynced(snapshot) ? uiText("Open app to sync") : uiText("23 hr, 59 min ago");
    if (isNeverSynced(snapshot)) {
        status->setText(longestStatus);
    } else {
        addRelativeTime(status, snapshot.updatedAt);
    }
    period->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    status->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // One line when both texts fit side by side; otherwise (the small family, mostly) the status
    // goes under the period, so that neither is cut short.
    constexpr int footerSpacing = 6;
    const int room = widgetFamilySize(family_).width() - 2 * frameMargin;
    const QFontMetrics metrics(period->font());
    const bool oneLine = metrics.horizontalAdvance(snapshot.period) + footerSpacing +
                             metrics.horizontalAdvance(longestStatus) <=
                         room;
    if (oneLine) {
        auto* footer = new QHBoxLayout;
        footer->setSpacing(footerSpacing);
        status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        footer->addWidget(period, 1);
        footer->addWidget(status, 0);
        layout->addLayout(footer);
    } else {
        auto* footer = new QVBoxLayout;
        footer->setSpacing(2);
        footer->addWidget(period);
        footer->addWidget(status);
        layout->addLayout(footer);
    }
}

void VembaKroltWidgetView::buildActivityBody(QBoxLayout* layout) {
    const VembaKroltWidgetSnapshot& snapshot = entry_->snapshot();
    QBoxLayout* header = headerRow(layout);
    header->addStretch(1);
    layout->addStretch(1);

    if (!snapshot.latestActivity) {
        layout->addWidget(addLabel(QStringLiteral("widget.activity.none"),
                                   uiText("No recent activity"), bodySize, QFont::Normal, true));
    } else {
        const VembaKroltWidgetSnapshot::Activity& activity = *snapshot.latestActivity;
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* names = new QVBoxLayout;
        names->setSpacing(5);
        names->addWidget(addLabel(QStringLiteral("widget.activity.label"), activity.label,
                                  title3Size, QFont::DemiBold, false));
        names->addWidget(addLabel(QStringLiteral("widget.activity.provider"), activity.provider,
                                  captionSize, QFont::Normal, true));
        row->addLayout(names, 1);
        layout->addLayout(row);
        if (activity.amount) {
            FigureLabel* amountLabel =
                makeFigure(QStringLiteral("widget.activity.amount"), *activity.amount, headlineSize,
                           QFont::DemiBold, this);
            const int line = widgetFamilySize(family_).width() - 2 * frameMargin;
            const int beside = line - row->spacing() - smallestNameWidth;
            if (amountLabel->naturalWidth() <= beside) {
                amountLabel->fitTo(beside, headlineSize);
                // Sits on the label's line: both are the first line of the row.
                row->addWidget(amountLabel, 0, Qt::AlignTop);
                amountLabel->setContentsMargins(0, title3Size - headlineSize, 0, 0);
            } else {
                // Too wide to share the label's line: the figure takes the next one whole.
                amountLabel->fitTo(line, smallestFigureSize);
                layout->addWidget(amountLabel);
            }
        }
        QLabel* date = addLabel(QStringLiteral("widget.activity.date"), QString(), captionSize,
                                QFont::Normal, true);
        addRelativeTime(date, activity.date);
        layout->addWidget(date);
    }
    layout->addStretch(1);
}

void VembaKroltWidgetView::buildInsightsBody(QBoxLayout* layout) {
    const VembaKroltWidgetSnapshot& snapshot = entry_->snapshot();
    QBoxLayout* header = headerRow(layout);
    header->addStretch(1);
    QLabel* source = addLabel(QStringLiteral("widget.insights.source"), QStringLiteral("Stripe"),
                              captionSize, QFont::Normal, true);
    source->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    header->addWidget(source, 0, Qt::AlignVCenter);

    if (snapshot.insights.empty()) {
        layout->addStretch(1);
        QLabel* none =
            addLabel(QStringLiteral("widget.insights.none"),
                     uiText("Open the app to view insights"), bodySize, QFont::Normal, true);
        layout->addWidget(none);
        layout->addStretch(1);
    } else {
        const std::size_t shown = std::min<std::size_t>(3, snapshot.insights.size());
        for (std::size_t index = 0; index < shown; ++index) {
            const VembaKroltWidgetSnapshot::Insight& insight = snapshot.insights[index];
            const QString prefix = QStringLiteral("widget.insight.%1.").arg(index);
            auto* row = new QHBoxLayout;
            row->setSpacing(9);
            QLabel* image =
                addSymbol(prefix + QStringLiteral("symbol"), insight.symbol, insightSymbolSize);
            image->setFixedWidth(16);
            row->addWidget(image, 0, Qt::AlignVCenter);
            QLabel* name = addLabel(prefix + QStringLiteral("title"), insight.title, bodySize,
                                    QFont::Normal, true);
            name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
            row->addWidget(name, 1, Qt::AlignVCenter);
            row->addSpacing(4);
            FigureLabel* value = makeFigure(prefix + QStringLiteral("value"), insight.value,
                                            subheadlineSize, QFont::DemiBold, this);
            value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // Beside the symbol and the title, which keeps a readable part of its line.
            const int besideTitle = widgetFamilySize(family_).width() - 2 * frameMargin -
                                    image->width() - 3 * row->spacing() - 4 - smallestNameWidth;
            value->fitTo(besideTitle, smallestFigureSize);
            row->addWidget(value, 0, Qt::AlignVCenter);
            layout->addLayout(row);
        }
    }
    layout->addStretch(1);
    QLabel* footer =
        addLabel(QStringLiteral("widget.footer"), QString(), captionSize, QFont::Normal, true);
    if (isNeverSynced(snapshot)) {
        footer->setText(uiText("Waiting for first sync"));
    } else {
        addRelativeTime(footer, snapshot.updatedAt);
    }
    layout->addWidget(footer);
}

void VembaKroltWidgetView::refreshRelativeTimes() {
    const QDateTime now = clock_->now();
    qint64 newest = -1;
    for (const auto& [label, since] : relativeTimes_) {
        if (label) {
            label->setText(relativeText(since, now));
            const qint64 age = std::abs(since.secsTo(now));
            newest = newest < 0 ? age : std::min(newest, age);
        }
    }
    // Seconds are shown only in the first hour; after that a minute's step is enough.
    if (relativeTimer_.isActive() && newest >= 3600) {
        relativeTimer_.setInterval(30000);
    }
    updateAccessibleName();
}

void VembaKroltWidgetView::applyColors() {
    const QColor text = palette().color(QPalette::WindowText);
    const QColor background = palette().color(QPalette::Window);
    const QColor secondary = blend(text, background, 0.62);
    for (QLabel* label : findChildren<QLabel*>()) {
        QPalette colors = label->palette();
        colors.setColor(QPalette::WindowText, secondaryLabels_.contains(label) ? secondary : text);
        label->setPalette(colors);
    }
    const qreal ratio = devicePixelRatioF();
    for (const auto& [label, name] : symbols_) {
        if (label) {
            label->setPixmap(widgetsymbols::pixmap(name, label->height(), accentColor(), ratio));
        }
    }
}

void VembaKroltWidgetView::updateAccessibleName() {
    QStringList parts;
    for (const QLabel* label : findChildren<QLabel*>()) {
        // A figure in a shorter form, or a name cut short, is read out whole.
        const QString whole =
            label->accessibleName().isEmpty() ? label->text() : label->accessibleName();
        if (!whole.isEmpty()) {
            parts.append(whole);
        }
    }
    setAccessibleName(parts.join(QStringLiteral(", ")));
}

QString VembaKroltWidgetView::wholeTexts() const {
    QStringList wholes;
    for (const QLabel* label : findChildren<QLabel*>()) {
        if (!label->isHidden() && !label->toolTip().isEmpty()) {
            wholes.append(label->toolTip());
        }
    }
    return wholes.join(QLatin1Char('\n'));
}

bool VembaKroltWidgetView::event(QEvent* event) {
    // A label with a whole text of its own shows it itself; a help event reaches the widget from
    // everywhere else (the period line, the margins), which then shows every whole text, so the
    // whole figure is not only within reach over its digits.
    if (event->type() == QEvent::ToolTip) {
        const QString whole = wholeTexts();
        if (whole.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            // Names come from the providers: shown as written, never as markup.
            const QString shown = Qt::mightBeRichText(whole)
                                      ? QStringLiteral("<qt>%1</qt>")
                                            .arg(whole.toHtmlEscaped().replace(
                                                QLatin1Char('\n'), QLatin1String("<br>")))
                                      : whole;
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), shown, this);
        }
        return true;
    }
    return QWidget::event(event);
}

void VembaKroltWidgetView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(frame, palette().color(QPalette::Window));
}

void VembaKroltWidgetView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        applyColors();
    }
}

}  // namespace vk
