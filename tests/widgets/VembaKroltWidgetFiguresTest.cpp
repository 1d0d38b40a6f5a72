// The widgets with the longest figures and names: every figure whole, or in a shorter form with the
// whole figure at hand, never cut; every name whole or elided with its whole text at hand; nothing
// outside the frame. In every kind and family, at the desktop's default, 12 and 15 pt, on light
// and dark desktops.

#include "widgets/VembaKroltWidgetView.h"

#include "widgets/WidgetTestSupport.h"

#include <QFont>
#include <QPainter>

#include <cmath>

#include "platform/FigureForms.h"
#include "widgets/WidgetKind.h"

namespace vk::test {
namespace {

const QDateTime seenAt = QDateTime(QDate(2026, 3, 2), QTime(9, 30), QTimeZone::utc());

struct LongFigure {
    const char* name;
    std::int64_t minorUnits;
    const char* currency;
    QString text;
};

const QString noBreak(QChar(0x00A0));

const LongFigure longFigures[] = {
    {"billion", 123456789012, "USD", QStringLiteral("$1,234,567,890.12")},
    {"franc", 1234567890, "CHF", QStringLiteral("CHF") + noBreak + QStringLiteral("12,345,678.90")},
    {"negative", -1234567, "USD", QStringLiteral("-$12,345.67")},
    {"yen", 123456789, "JPY", QStringLiteral("¥123,456,789")},
};

// A name as long as the longest account and project names.
QString longName(const char* start) {
    QString name = QLatin1String(start) +
                   QStringLiteral(" Subscriptions International Holdings and Partners Europe");
    name.truncate(60);
    return name;
}

// Every figure of the record is `figure`, every name as long as names get.
VembaKroltWidgetSnapshot longRecord(const LongFigure& figure) {
    VembaKroltWidgetSnapshot snapshot = publishedSnapshot(seenAt.addSecs(-86000));
    snapshot.period = longName("Period");
    snapshot.currency = QLatin1String(figure.currency);
    snapshot.totalRevenueMinorUnits = figure.minorUnits;
    snapshot.stripeRevenueMinorUnits = figure.minorUnits;
    snapshot.revenueCatRevenueMinorUnits = figure.minorUnits;
    snapshot.stripeBalanceMinorUnits = figure.minorUnits;
    snapshot.latestActivity = VembaKroltWidgetSnapshot::Activity{
        .provider = longName("Project"),
        .date = seenAt.addSecs(-3599),
        .amount = figure.text,
        .label = longName("Account"),
    };
    snapshot.insights = {
        {longName("Monthly"), figure.text, QStringLiteral("arrow.clockwise")},
        {longName("Annual"), figure.text, QStringLiteral("calendar")},
        {longName("Active"), figure.text, QStringLiteral("person.2")},
    };
    return snapshot;
}

bool isFigure(const QString& objectName) {
    return objectName == QLatin1String("widget.amount") ||
           objectName == QLatin1String("widget.activity.amount") ||
           (objectName.startsWith(QLatin1String("widget.insight.")) &&
            objectName.endsWith(QLatin1String(".value")));
}

// The height a label needs for its text at its width.
int neededHeight(const QLabel* label) {
    return label->hasHeightForWidth() ? label->heightForWidth(label->width())
                                      : label->sizeHint().height();
}

// Checks one drawn widget; `figure` is the whole text every figure label stands for.
void audit(const VembaKroltWidgetView& view, const QString& figure) {
    const QRect inside = view.rect().marginsRemoved(view.layout()->contentsMargins());
    int figures = 0;
    for (const QLabel* label : view.findChildren<QLabel*>()) {
        if (label->isHidden()) {
            continue;
        }
        const std::string name = label->objectName().toStdString();
        SCOPED_TRACE(name + " \"" + label->text().toStdString() + "\"");
        // Inside the frame, inside its padding, and tall enough for its lines.
        EXPECT_TRUE(inside.contains(QRect(label->mapTo(&view, QPoint()), label->size())))
            << "at " << label->mapTo(&view, QPoint()).x() << ","
            << label->mapTo(&view, QPoint()).y() << " size " << label->width() << "x"
            << label->height();
        EXPECT_GE(label->height(), neededHeight(label));
        if (label->text().isEmpty()) {
            continue;
        }
        if (isFigure(label->objectName())) {
            ++figures;
            // Drawn whole in its width, in the figure's fullest form that fits.
            EXPECT_LE(label->sizeHint().width(), label->width());
            EXPECT_GE(label->font().pixelSize(), 11);
            EXPECT_EQ(label->accessibleName(), figure);
            if (label->text() == figure) {
                EXPECT_TRUE(label->toolTip().isEmpty());
            } else {
                EXPECT_TRUE(figureForms(figure).contains(label->text()));
                EXPECT_EQ(label->toolTip(), figure);
            }
            if (label->objectName() == QLatin1String("widget.amount")) {
                EXPECT_GE(label->font().pixelSize(),
                          static_cast<int>(std::ceil(view.amountPixelSize() * 0.65)));
            }
        } else if (label->wordWrap()) {
            EXPECT_TRUE(label->toolTip().isEmpty());
        } else if (label->sizeHint().width() > label->width()) {
            // Elided: the whole text within reach.
            EXPECT_EQ(label->toolTip(), label->text());
            EXPECT_EQ(label->accessibleName(), label->text());
        } else {
            EXPECT_TRUE(label->toolTip().isEmpty());
        }
    }
    // The whole widget is read out with the whole figures.
    EXPECT_EQ(view.accessibleName().count(figure), figures);
    if (VembaKroltWidgetView::amount(view.kind(), view.entry().snapshot())) {
        EXPECT_EQ(figures, 1);
    }
}

TEST(VembaKroltWidgetFiguresTest, TheLongestFiguresAreWholeOrShorterNeverCut) {
    const struct {
        const char* name;
        QPalette palette;
    } looks[] = {
        {"light", QPalette(QColor(0xEF, 0xEF, 0xEF), QColor(0xF6, 0xF6, 0xF6))},
        {"dark", QPalette(QColor(0x3A, 0x3A, 0x3A), QColor(0x2A, 0x2A, 0x2A))},
    };
    const QFont desktop = QApplication::font();
    for (const double points : {0.0, 12.0, 15.0}) {
        QFont font = desktop;
        if (points > 0) {
            font.setPointSizeF(points);
        }
        QApplication::setFont(font);
        const QString fontName =
            points > 0 ? QStringLiteral("%1pt").arg(points) : QStringLiteral("default");
        for (const auto& look : looks) {
            for (const LongFigure& figure : longFigures) {
                ASSERT_EQ(VembaKroltWidgetView::formatted(figure.minorUnits,
                                                          QLatin1String(figure.currency)),
                          figure.text);
                const VembaKroltWidgetSnapshot record = longRecord(figure);
                const QString sheetName =
                    QStringLiteral("figures-%1-%2-%3")
                        .arg(fontName, QLatin1String(look.name), QLatin1String(figure.name));
                // One sheet for each: a row per kind, its families side by side.
                constexpr int gap = 10;
                QImage sheet(gap + 3 * (364 + gap), gap + 6 * (382 + gap), QImage::Format_ARGB32);
                sheet.fill(QColor(0x70, 0x78, 0x80));
                QPainter painter(&sheet);
                int y = gap;
                for (const WidgetKind kind : allWidgetKinds) {
                    int x = gap;
                    int rowHeight = 0;
                    for (const WidgetFamily family : widgetKindFamilies(kind)) {
                        SCOPED_TRACE(sheetName.toStdString() + " " +
                                     widgetKindIdentifier(kind).toStdString() + " " +
                                     widgetFamilyName(family).toStdString());
                        VembaKroltWidgetView view(
                            std::make_shared<const VembaKroltEntry>(seenAt, record), kind, family,
                            std::make_shared<const FakeClock>(seenAt));
                        view.setPalette(look.palette);
                        view.show();
                        // Drawing it brings every label to its final size and text.
                        const QPixmap picture = view.grab();
                        audit(view, figure.text);
                        if (points == 15.0) {
                            EXPECT_TRUE(saveScreenshot(
                                &view, sheetName +
                                           QStringLiteral("-%1-%2").arg(widgetKindIdentifier(kind),
                                                                        widgetFamilyName(family))));
                        }
                        painter.drawPixmap(x, y, picture);
                        x += picture.width() + gap;
                        rowHeight = std::max(rowHeight, picture.height());
                    }
                    y += rowHeight + gap;
                }
                painter.end();
                EXPECT_TRUE(sheet.copy(0, 0, sheet.width(), y)
                                .save(screenshotDirectory() + QLatin1Char('/') + sheetName +
                                      QStringLiteral(".png")));
            }
        }
    }
    QApplication::setFont(desktop);
}

// A figure that fits keeps its size and its whole text; one that does not first shrinks, then
// takes the shorter forms the tray uses, rounded toward zero.
TEST(VembaKroltWidgetFiguresTest, AFigureShrinksBeforeItTakesAShorterForm) {
    VembaKroltWidgetSnapshot snapshot = publishedSnapshot(seenAt);
    snapshot.currency = QStringLiteral("USD");
    const struct {
        std::int64_t minorUnits;
        WidgetFamily family;
        const char* shown;
        bool smaller;
    } cases[] = {
        {1248000, WidgetFamily::systemMedium, "$12,480.00", false},
        {1248000, WidgetFamily::systemSmall, "$12,480.00", true},
        {-1234567, WidgetFamily::systemSmall, "-$12,345.67", true},
        {123456789, WidgetFamily::systemSmall, "$1,234,567", true},
        {123456789012, WidgetFamily::systemSmall, "$1.2B", false},
        {123456789012, WidgetFamily::systemMedium, "$1,234,567,890.12", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        snapshot.totalRevenueMinorUnits = c.minorUnits;
        VembaKroltWidgetView view(std::make_shared<const VembaKroltEntry>(seenAt, snapshot),
                                  WidgetKind::total, c.family,
                                  std::make_shared<const FakeClock>(seenAt));
        view.show();
        view.grab();
        const auto* amount = view.findChild<QLabel*>(QStringLiteral("widget.amount"));
        ASSERT_NE(amount, nullptr);
        EXPECT_EQ(amount->text(), QString::fromUtf8(c.shown));
        EXPECT_EQ(amount->font().pixelSize() < view.amountPixelSize(), c.smaller);
        const QString whole = VembaKroltWidgetView::formatted(c.minorUnits, QStringLiteral("USD"));
        EXPECT_EQ(amount->toolTip(), amount->text() == whole ? QString() : whole);
        EXPECT_TRUE(view.accessibleName().contains(whole));
    }
}

// An activity figure too wide to share the label's line takes the next line whole; an insight
// value that is no amount and fits in no size is elided like a name, its whole text at hand.
TEST(VembaKroltWidgetFiguresTest, AWideActivityFigureTakesALineOfItsOwn) {
    VembaKroltWidgetSnapshot snapshot = publishedSnapshot(seenAt);
    const QString wide = QStringLiteral("$1,234,567,890,123,456,789.12");
    snapshot.latestActivity->amount = wide;
    const QString words =
        QStringLiteral("12 of 14 trials converted to paying subscriptions in the period");
    snapshot.insights = {{QStringLiteral("Trials"), words, QStringLiteral("calendar")}};

    VembaKroltWidgetView activity(std::make_shared<const VembaKroltEntry>(seenAt, snapshot),
                                  WidgetKind::activity, WidgetFamily::systemMedium,
                                  std::make_shared<const FakeClock>(seenAt));
    activity.show();
    activity.grab();
    const auto* label = activity.findChild<QLabel*>(QStringLiteral("widget.activity.label"));
    const auto* amount = activity.findChild<QLabel*>(QStringLiteral("widget.activity.amount"));
    ASSERT_NE(label, nullptr);
    ASSERT_NE(amount, nullptr);
    EXPECT_EQ(amount->text(), wide);
    EXPECT_LE(amount->sizeHint().width(), amount->width());
    EXPECT_GE(amount->y(), label->geometry().bottom());
    // The label keeps its line whole.
    EXPECT_EQ(label->width(), activity.layout()->contentsRect().width());

    VembaKroltWidgetView insights(std::make_shared<const VembaKroltEntry>(seenAt, snapshot),
                                  WidgetKind::insights, WidgetFamily::systemMedium,
                                  std::make_shared<const FakeClock>(seenAt));
    insights.show();
    insights.grab();
    const auto* value = insights.findChild<QLabel*>(QStringLiteral("widget.insight.0.value"));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->toolTip(), words);
    EXPECT_EQ(value->accessibleName(), words);
    EXPECT_LE(value->sizeHint().width(), value->width());
    const auto* title = insights.findChild<QLabel*>(QStringLiteral("widget.insight.0.title"));
    ASSERT_NE(title, nullptr);
    EXPECT_GE(title->width(), 90);
}

}  // namespace
}  // namespace vk::test
