/*
 * Views are built from a snapshot record, a widget kind, a family and a fixed time, then judged by
 * what their labels hold, looked up by object name such as "widget.amount". The money and
 * relative-time texts are tested directly through the view's static functions. Records come from
 * the empty and preview factories or from publishedSnapshot, sometimes altered before a view is
 * made. The last two tests also show the views and save pictures of them, one measuring contrast
 * and label height on the way, the other collecting the pictures into a sheet per record.
 */
#include "widgets/VembaKroltWidgetView.h"

#include "widgets/WidgetTestSupport.h"

#include <QFont>
#include <QPainter>

#include <cmath>
#include <limits>

#include "widgets/WidgetKind.h"
#include "widgets/WidgetSymbols.h"

namespace vk::test {
namespace {

// Ages in these tests are offsets from this one instant, so an expected text such as "2 hr, 5 min
// ago" does not depend on the real clock.
const QDateTime now = QDateTime(QDate(2026, 3, 2), QTime(9, 30), QTimeZone::utc());

// The entry and the fake clock both get `at`, so the entry's date and the view's idea of the
// present agree. A test sets the record's age through the dates inside the snapshot, or passes
// another `at`.
std::unique_ptr<VembaKroltWidgetView> makeView(WidgetKind kind, WidgetFamily family,
                                               const VembaKroltWidgetSnapshot& snapshot,
                                               const QDateTime& at = now) {
    auto view = std::make_unique<VembaKroltWidgetView>(
        std::make_shared<const VembaKroltEntry>(at, snapshot), kind, family,
        std::make_shared<const FakeClock>(at));
    // Polishing settles style and fonts first, because the layout computes its sizes from them.
    // Activating the layout then places the children at once; for a view that is not shown this
    // would otherwise wait for a show or a later event.
    view->ensurePolished();
    view->layout()->activate();
    return view;
}

TEST(VembaKroltWidgetViewTest, MoneyIsWrittenAsEnUsWritesIt) {
    // A no-break space separates a letter symbol from its digits. It looks like an ordinary space
    // in a failure message but does not compare equal to one.
    const QString nbsp(QChar(0x00A0));
    // The number of decimals depends on the currency: 1234 is ¥1,234 because the yen has no minor
    // unit, but 1.234 in KWD, which has three decimals, while 1248000 in USD is divided by 100.
    // Codes work in lower case too, and the minus sign goes before the symbol. The symbol of XOF
    // contains a no-break space of its own, hence two of them in that text.
    const struct {
        std::int64_t minorUnits;
        const char* currency;
        QString text;
    } cases[] = {
        {1248000, "USD", QStringLiteral("$12,480.00")},
        {0, "USD", QStringLiteral("$0.00")},
        {1248000, "usd", QStringLiteral("$12,480.00")},
        {-4250, "EUR", QStringLiteral("-€42.50")},
        {1234, "JPY", QStringLiteral("¥1,234")},
        {1234, "KWD", QStringLiteral("KWD") + nbsp + QStringLiteral("1.234")},
        {123456789, "CHF", QStringLiteral("CHF") + nbsp + QStringLiteral("1,234,567.89")},
        {5, "cad", QStringLiteral("CA$0.05")},
        {100, "XOF",
         QStringLiteral("F") + nbsp + QStringLiteral("CFA") + nbsp + QStringLiteral("100")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.currency);
        EXPECT_EQ(VembaKroltWidgetView::formatted(c.minorUnits, QLatin1String(c.currency)), c.text);
    }
    // The extremes of the record's range still give a figure, never a crash or an empty text.
    EXPECT_FALSE(VembaKroltWidgetView::formatted(std::numeric_limits<std::int64_t>::min(),
                                                 QStringLiteral("USD"))
                     .isEmpty());
    EXPECT_FALSE(VembaKroltWidgetView::formatted(std::numeric_limits<std::int64_t>::max(),
                                                 QStringLiteral("???"))
                     .isEmpty());
}

TEST(VembaKroltWidgetViewTest, RelativeTimesCountFromTheRecordsDate) {
    // At most two units are written, and a second unit of zero is left out. 7500 s is 2 x 3600 +
    // 300, giving "2 hr, 5 min", and 183600 s is 2 x 86400 + 10800, giving "2 days, 3 hr", while
    // 3600 s is just "1 hr". Of the units, the day alone takes a plural here.
    const struct {
        qint64 secondsAgo;
        const char* text;
    } cases[] = {
        {0, "0 sec ago"},          {59, "59 sec ago"},           {60, "1 min ago"},
        {125, "2 min, 5 sec ago"}, {3600, "1 hr ago"},           {7500, "2 hr, 5 min ago"},
        {86400, "1 day ago"},      {183600, "2 days, 3 hr ago"}, {-90, "in 1 min, 30 sec"},
    };
    for (const auto& c : cases) {
        // The offset is negated, so the -90 row becomes a date 90 seconds after `now` and must
        // read as future, "in 1 min, 30 sec".
        EXPECT_EQ(VembaKroltWidgetView::relativeText(now.addSecs(-c.secondsAgo), now),
                  QLatin1String(c.text));
    }
}

TEST(VembaKroltWidgetViewTest, TheEmptyRecordShowsTheNeverSyncedTexts) {
    const VembaKroltWidgetSnapshot empty = VembaKroltWidgetSnapshot::empty();
    // These four kinds share the title, amount, period and sync status labels, so one loop covers
    // them. Activity and insights announce their empty state through labels of their own and
    // follow below.
    for (const WidgetKind kind :
         {WidgetKind::total, WidgetKind::stripe, WidgetKind::revenueCat, WidgetKind::balance}) {
        SCOPED_TRACE(widgetKindIdentifier(kind).toStdString());
        const auto view = makeView(kind, WidgetFamily::systemSmall, empty);
        EXPECT_EQ(labelText(view.get(), QStringLiteral("widget.title")),
                  VembaKroltWidgetView::title(kind));
        // A dash means that no figure is known yet. It must stay distinct from a known zero, which
        // is written as an amount such as "€0.00".
        EXPECT_EQ(labelText(view.get(), QStringLiteral("widget.amount")), QStringLiteral("—"));
        EXPECT_EQ(labelText(view.get(), QStringLiteral("widget.period")),
                  QStringLiteral("This month"));
        EXPECT_EQ(labelText(view.get(), QStringLiteral("widget.syncStatus")),
                  QStringLiteral("Open app to sync"));
    }
    const auto activity = makeView(WidgetKind::activity, WidgetFamily::systemMedium, empty);
    EXPECT_EQ(labelText(activity.get(), QStringLiteral("widget.activity.none")),
              QStringLiteral("No recent activity"));
    const auto insights = makeView(WidgetKind::insights, WidgetFamily::systemMedium, empty);
    EXPECT_EQ(labelText(insights.get(), QStringLiteral("widget.insights.none")),
              QStringLiteral("Open the app to view insights"));
    EXPECT_EQ(labelText(insights.get(), QStringLiteral("widget.footer")),
              QStringLiteral("Waiting for first sync"));
    EXPECT_EQ(labelText(insights.get(), QStringLiteral("widget.insights.source")),
              QStringLiteral("Stripe"));
    // The whole widget reads as one element.
    EXPECT_EQ(insights->accessibleName(),
              QStringLiteral("Three insights, Stripe, Open the app to view insights, "
                             "Waiting for first sync"));
}

TEST(VembaKroltWidgetViewTest, ThePreviewRecordShowsItsFigures) {
    const VembaKroltWidgetSnapshot& preview = VembaKroltWidgetSnapshot::preview();
    const struct {
        WidgetKind kind;
        const char* title;
        const char* amount;
    } cases[] = {
        {WidgetKind::total, "Total revenue", "$12,480.00"},
        {WidgetKind::stripe, "Stripe revenue", "$8,235.00"},
        {WidgetKind::revenueCat, "RevenueCat revenue", "$4,245.00"},
        {WidgetKind::balance, "Available balance", "$8,100.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const auto view = makeView(c.kind, WidgetFamily::systemMedium, preview);
        EXPECT_EQ(labelText(view.get(), QStringLiteral("widget.title")), QLatin1String(c.title));
        EXPECT_EQ(labelText(view.get(), QStringLiteral("widget.amount")),
                  QString::fromUtf8(c.amount));
    }
    // The preview's two providers add up to its total, and its dates stay fixed.
    EXPECT_EQ(*preview.totalRevenueMinorUnits,
              *preview.stripeRevenueMinorUnits + *preview.revenueCatRevenueMinorUnits);
    // Comparing addresses shows that preview() hands out one shared object instead of building a
    // record per call, so the reference taken at the top stays good.
    EXPECT_EQ(&VembaKroltWidgetSnapshot::preview(), &preview);
    // The activity is dated one hour before the record's own update, so the sample's ages relate
    // to each other and not to the day the test runs.
    EXPECT_EQ(preview.latestActivity->date.secsTo(preview.updatedAt), 3600);
}

TEST(VembaKroltWidgetViewTest, TheAmountIsSmallerInTheSmallFamilyAndZeroIsAFigure) {
    // This record's balance is zero and its currency the euro, which makes it fit for both halves
    // of the test.
    VembaKroltWidgetSnapshot snapshot = publishedSnapshot(now.addSecs(-60));
    for (const WidgetFamily family : allWidgetFamilies) {
        const auto view = makeView(WidgetKind::balance, family, snapshot);
        EXPECT_EQ(view->amountPixelSize(), family == WidgetFamily::systemSmall ? 27 : 34);
        const auto* amount = view->findChild<QLabel*>(QStringLiteral("widget.amount"));
        ASSERT_NE(amount, nullptr);
        // Compares the label's real font with the size the view reports. Without this, a font
        // replaced during polishing could leave the reported size right and the drawn one wrong.
        EXPECT_EQ(amount->font().pixelSize(), view->amountPixelSize());
        EXPECT_EQ(amount->text(), QStringLiteral("€0.00"));
    }
}

TEST(VembaKroltWidgetViewTest, ARealSyncDateShowsTheTimeSinceInEveryFooter) {
    // 7500 seconds is 2 hours and 5 minutes, the age expected in the footers below.
    const VembaKroltWidgetSnapshot snapshot = publishedSnapshot(now.addSecs(-7500));
    for (const WidgetKind kind : allWidgetKinds) {
        const auto view = makeView(kind, WidgetFamily::systemLarge, snapshot);
        // Joining all texts lets the two negative checks cover the whole widget, whichever label
        // might hold the "not synced" wording.
        const QString all = view->texts().join(QLatin1Char('\n'));
        EXPECT_FALSE(all.contains(QLatin1String("Open app to sync")));
        EXPECT_FALSE(all.contains(QLatin1String("Waiting for first sync")));
        // The sync age sits in "widget.footer" for insights and in "widget.syncStatus" for the
        // four amount kinds. Activity gets just the two negative checks above.
        if (kind == WidgetKind::insights) {
            EXPECT_EQ(labelText(view.get(), QStringLiteral("widget.footer")),
                      QStringLiteral("2 hr, 5 min ago"));
        } else if (kind != WidgetKind::activity) {
            EXPECT_EQ(labelText(view.get(), QStringLiteral("widget.syncStatus")),
                      QStringLiteral("2 hr, 5 min ago"));
            EXPECT_EQ(labelText(view.get(), QStringLiteral("widget.period")),
                      QStringLiteral("Last 7 days"));
        }
    }
}

TEST(VembaKroltWidgetViewTest, AnActivityWithoutAmountShowsNoAmount) {
    VembaKroltWidgetSnapshot snapshot = publishedSnapshot(now);
    const auto view = makeView(WidgetKind::activity, WidgetFamily::systemMedium, snapshot);
    // The complete list is compared, so an extra amount entry, even an empty one, would fail. Each
    // entry is "object name: text", and the date shows that the record's activity is 125 seconds
    // old, 2 x 60 + 5.
    EXPECT_EQ(view->texts(), (QStringList{
                                 QStringLiteral("widget.title: Last activity"),
                                 QStringLiteral("widget.activity.label: Subscription activity"),
                                 QStringLiteral("widget.activity.provider: RevenueCat"),
                                 QStringLiteral("widget.activity.date: 2 min, 5 sec ago"),
                             }));
    // With QLabel's default Qt::AutoText this would be drawn in bold, yet text() would still
    // return the tags. The check of textFormat is therefore the one that proves the tags are shown
    // as plain characters.
    snapshot.latestActivity->amount = QStringLiteral("<b>$5.00</b>");
    const auto withAmount = makeView(WidgetKind::activity, WidgetFamily::systemMedium, snapshot);
    const auto* amount = withAmount->findChild<QLabel*>(QStringLiteral("widget.activity.amount"));
    ASSERT_NE(amount, nullptr);
    // Texts of the record are never read as markup.
    EXPECT_EQ(amount->textFormat(), Qt::PlainText);
    EXPECT_EQ(amount->text(), QStringLiteral("<b>$5.00</b>"));
}

TEST(VembaKroltWidgetViewTest, AtMostThreeInsightsAreShownInRecordOrder) {
    VembaKroltWidgetSnapshot snapshot = publishedSnapshot(now);
    snapshot.insights.clear();
    // Five entries, two more than the widget has room for. Their numbers give away the position,
    // so a sorted or reversed list would not pass as record order.
    for (int index = 0; index < 5; ++index) {
        snapshot.insights.push_back({QStringLiteral("Metric %1").arg(index),
                                     QString::number(index * 10), QStringLiteral("calendar")});
    }
    const auto five = makeView(WidgetKind::insights, WidgetFamily::systemMedium, snapshot);
    for (int index = 0; index < 3; ++index) {
        EXPECT_EQ(labelText(five.get(), QStringLiteral("widget.insight.%1.title").arg(index)),
                  QStringLiteral("Metric %1").arg(index));
    }
    // Rows are numbered from 0, so index 3 would be the fourth.
    EXPECT_EQ(five->findChild<QLabel*>(QStringLiteral("widget.insight.3.title")), nullptr);

    // What remains is "Metric 0" with the value "0". Its value must appear as it stands, and a
    // single row must bring neither a blank second row nor the empty text.
    snapshot.insights.resize(1);
    const auto one = makeView(WidgetKind::insights, WidgetFamily::systemMedium, snapshot);
    EXPECT_EQ(labelText(one.get(), QStringLiteral("widget.insight.0.value")), QStringLiteral("0"));
    EXPECT_EQ(one->findChild<QLabel*>(QStringLiteral("widget.insight.1.title")), nullptr);
    EXPECT_EQ(one->findChild<QLabel*>(QStringLiteral("widget.insights.none")), nullptr);
}

TEST(VembaKroltWidgetViewTest, SymbolsComeOnlyFromTheBundledTable) {
    // Gathers the names in use: the symbol of each kind and those of the preview's insights. A new
    // kind or sample insight is thus checked against the table without touching this test.
    QStringList needed;
    for (const WidgetKind kind : allWidgetKinds) {
        needed.append(VembaKroltWidgetView::symbol(kind));
    }
    for (const auto& insight : VembaKroltWidgetSnapshot::preview().insights) {
        needed.append(insight.symbol);
    }
    for (const QString& name : needed) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(widgetsymbols::contains(name));
        const QImage image =
            widgetsymbols::pixmap(name, 24, VembaKroltWidgetView::accentColor(), 1.0).toImage();
        ASSERT_FALSE(image.isNull());
        // Counts pixels that are not fully transparent. A pixmap can be non-null and still blank,
        // for instance when its drawing was not rendered, so the null check alone would not
        // notice.
        int painted = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                painted += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
            }
        }
        EXPECT_GT(painted, 20);
    }
    // A record naming anything else (a path, a theme icon, an app-only symbol) draws nothing.
    for (const char* name : {"../../../etc/passwd", "/usr/share/icons/hicolor/48x48/apps/x.png",
                             "document-save", "gearshape", ":/widget-symbols/sum.svg", ""}) {
        // Names are looked up as they are, not opened as files or resources, so even one in the
        // form of a Qt resource path must give a null pixmap.
        EXPECT_TRUE(widgetsymbols::pixmap(QLatin1String(name), 24, Qt::black, 1.0).isNull())
            << name;
    }
    VembaKroltWidgetSnapshot snapshot = publishedSnapshot(now);
    snapshot.insights = {
        {QStringLiteral("Churn"), QStringLiteral("2%"), QStringLiteral("../../etc/passwd")}};
    // An unknown symbol costs the row its picture and nothing else: the label is still there with
    // a null pixmap, and the title beside it is shown.
    const auto view = makeView(WidgetKind::insights, WidgetFamily::systemMedium, snapshot);
    const auto* image = view->findChild<QLabel*>(QStringLiteral("widget.insight.0.symbol"));
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image->pixmap().isNull());
    EXPECT_EQ(labelText(view.get(), QStringLiteral("widget.insight.0.title")),
              QStringLiteral("Churn"));
}

// Every widget in every family, with the sample, the empty and a published record, and a few
// records that test the layout's limits; for a person to look at.
double contrast(const QColor& a, const QColor& b) {
    // Relative luminance as WCAG defines it. Each sRGB channel is first made linear, then weighted
    // by how bright the eye finds it. The weights add up to 1, so black gives 0 and white gives 1.
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) {
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. Equal colours
    // give 1, and white on black gives 1.05 / 0.05 = 21. The 0.05 also keeps the divisor above
    // zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The small and medium widgets of every kind, on a light and on a dark desktop palette: every text
// whole (none shortened, so none needs its tool tip) and at least 4.5:1 on the widget's background.
TEST(VembaKroltWidgetViewTest, EveryTextFitsWholeAndReadsOnLightAndDarkDesktops) {
    // This QPalette constructor takes the button colour, then the window colour, and derives the
    // remaining roles from them. The text colours under test thus follow from the window being
    // light or dark.
    const struct {
        const char* name;
        QPalette palette;
    } looks[] = {
        {"light", QPalette(QColor(0xEF, 0xEF, 0xEF), QColor(0xF6, 0xF6, 0xF6))},
        {"dark", QPalette(QColor(0x3A, 0x3A, 0x3A), QColor(0x2A, 0x2A, 0x2A))},
    };
    // 86000 seconds is 23 hours and 53 minutes, so the published record's age has two digits in
    // both units, which makes it one of the wider texts to fit.
    const struct {
        const char* name;
        VembaKroltWidgetSnapshot snapshot;
    } records[] = {
        {"empty", VembaKroltWidgetSnapshot::empty()},
        {"preview", VembaKroltWidgetSnapshot::preview()},
        {"published", publishedSnapshot(now.addSecs(-86000))},
    };
    for (const auto& look : looks) {
        for (const auto& record : records) {
            for (const WidgetKind kind : allWidgetKinds) {
                for (const WidgetFamily family : widgetKindFamilies(kind)) {
                    if (family == WidgetFamily::systemLarge) {
                        continue;
                    }
                    SCOPED_TRACE(std::string(look.name) + " " + record.name + " " +
                                 widgetKindIdentifier(kind).toStdString() + " " +
                                 widgetFamilyName(family).toStdString());
                    const auto view = makeView(kind, family, record.snapshot);
                    // Set after the view is built, so labels coloured during construction have to
                    // take on the new palette, as they must when the desktop changes its scheme.
                    view->setPalette(look.palette);
                    view->show();
                    const QImage picture = view->grab().toImage();
                    EXPECT_TRUE(picture.save(
                        screenshotDirectory() +
                        QStringLiteral("/look-%1-%2-%3-%4.png")
                            .arg(QLatin1String(look.name), QLatin1String(record.name),
                                 widgetKindIdentifier(kind), widgetFamilyName(family))));
                    const QColor background = view->palette().color(QPalette::Window);
                    for (const QLabel* label : view->findChildren<QLabel*>()) {
                        // Labels that show a symbol hold a pixmap and no text, so they have
                        // nothing to measure here.
                        if (label->text().isEmpty() || label->isHidden()) {
                            continue;
                        }
                        EXPECT_TRUE(label->toolTip().isEmpty())
                            << label->objectName().toStdString()
                            << " is cut short: " << label->text().toStdString();
                        // The colour is read from each label's own palette, so a secondary text
                        // drawn in a softer colour is measured by that colour and not by the
                        // view's main one.
                        EXPECT_GE(
                            contrast(label->palette().color(QPalette::WindowText), background), 4.5)
                            << label->objectName().toStdString();
                        // Guards against text cut off at the top or bottom, which the tool tip
                        // check does not reveal. One pixel of tolerance is allowed.
                        EXPECT_GE(label->height(), label->fontMetrics().height() - 1)
                            << label->objectName().toStdString();
                    }
                }
            }
        }
    }
}

TEST(VembaKroltWidgetViewTest, Screenshots) {
    // Built to strain the layout. The age is 2 days and 7 hours, and the total has sixteen digits
    // before the decimal point in a currency with two decimals.
    VembaKroltWidgetSnapshot longTexts = publishedSnapshot(now.addSecs(-200000));
    longTexts.period = QStringLiteral("Reporting period from the first of January to today");
    longTexts.totalRevenueMinorUnits = 998877665544332211;
    longTexts.latestActivity->label = QStringLiteral("Subscription renewed after billing retry");
    longTexts.latestActivity->amount = QStringLiteral("$1,234,567.89");
    longTexts.insights = {
        {QStringLiteral("Monthly recurring revenue of all included accounts"),
         QStringLiteral("$123,456,789.00"), QStringLiteral("arrow.clockwise")},
        {QStringLiteral("Annual recurring"), QStringLiteral("$34,800.00"),
         QStringLiteral("unknown.symbol")},
        {QStringLiteral("Active subscribers"), QStringLiteral("142"), QStringLiteral("person.2")},
    };
    // The preview has to stay first, because the choice of clock below recognises it as
    // records[0].
    const struct {
        const char* name;
        VembaKroltWidgetSnapshot snapshot;
    } records[] = {
        {"preview", VembaKroltWidgetSnapshot::preview()},
        {"empty", VembaKroltWidgetSnapshot::empty()},
        {"published", publishedSnapshot(now.addSecs(-300))},
        {"long", longTexts},
    };
    // Taken by reference on purpose: the clock is chosen by comparing the address of this snapshot
    // with that of records[0], and a copy would not match.
    for (const auto& record : records) {
        // One sheet per record as well: a row per kind, its families side by side.
        constexpr int gap = 10;
        // Room for three families across and six kinds down, with a gap around each: 10 + 3 x 374
        // = 1132 by 10 + 6 x 392 = 2362 pixels. A wider family, a fourth one or a seventh kind
        // would need a larger sheet, as anything beyond the edge is not drawn.
        QImage sheet(gap + 3 * (364 + gap), gap + 6 * (382 + gap), QImage::Format_ARGB32);
        sheet.fill(QColor(0x70, 0x78, 0x80));
        QPainter painter(&sheet);
        int y = gap;
        for (const WidgetKind kind : allWidgetKinds) {
            int x = gap;
            int rowHeight = 0;
            for (const WidgetFamily family : widgetKindFamilies(kind)) {
                // The sample record is seen a few minutes after it was made.
                const QDateTime at = &record.snapshot == &records[0].snapshot
                                         ? record.snapshot.updatedAt.addSecs(300)
                                         : now;
                // The preview's dates are fixed, so measured from `now` its age would be
                // arbitrary. With its own clock it reads as 300 seconds old.
                const auto view = makeView(kind, family, record.snapshot, at);
                view->show();
                EXPECT_TRUE(saveScreenshot(
                    view.get(), QStringLiteral("%1-%2-%3")
                                    .arg(QLatin1String(record.name), widgetKindIdentifier(kind),
                                         widgetFamilyName(family))));
                const QPixmap picture = view->grab();
                painter.drawPixmap(x, y, picture);
                x += picture.width() + gap;
                // The tallest picture decides where the next row starts, so rows of mixed families
                // do not overlap.
                rowHeight = std::max(rowHeight, picture.height());
            }
            y += rowHeight + gap;
        }
        // Painting has to be finished before the sheet is copied and saved.
        painter.end();
        // By now y lies one gap below the last row, so the cut removes the unused height and keeps
        // a margin at the bottom.
        EXPECT_TRUE(sheet.copy(0, 0, sheet.width(), y)
                        .save(screenshotDirectory() +
                              QStringLiteral("/sheet-%1.png").arg(QLatin1String(record.name))));
    }
}

}  // namespace
}  // namespace vk::test
