/*
 * Holds ui::TextLabel to QLabel as the reference: both get the same text and the same setup, and
 * their size hints, heights for a width and grabbed pixels must be equal. Case tables pair a text
 * with a setup function that takes a QLabel reference, so one function serves both labels. A last
 * test makes changes one after another to a single pair. The expected values come from a live
 * QLabel, so they follow the font and style of the machine and no numbers need upkeep.
 */
#include "ui/common/TextLabel.h"

#include "ui/UiTestSupport.h"

#include <QFrame>

#include <functional>

namespace vk::test {
namespace {

const QString sentence = QStringLiteral(
    "RevenueCat reports subscription revenue and metrics. Pending and available payout balances "
    "are provided by Stripe, so they aren\u2019t available for RevenueCat.");

// One row of a case table. `setUp` may be empty, which leaves the label with just its format and
// text; it has to be tested before the call, since calling an empty std::function throws.
struct LabelCase {
    const char* name;
    QString text;
    std::function<void(QLabel&)> setUp;
};

// Compares both hints, then the heights at widths from 0 and 1, where no word fits, up to 3000.
// The checks are expectations rather than assertions, so one run reports each width that differs,
// and the trace adds the name of the case.
void expectSameSizes(const QLabel& expected, const QLabel& actual, const char* name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(actual.sizeHint(), expected.sizeHint());
    EXPECT_EQ(actual.minimumSizeHint(), expected.minimumSizeHint());
    for (const int width : {0, 1, 24, 57, 80, 113, 150, 222, 300, 480, 1000, 3000}) {
        EXPECT_EQ(actual.heightForWidth(width), expected.heightForWidth(width)) << "at " << width;
    }
}

// The label works out its sizes from one shaping of its text; they must be QLabel's own, or the
// views laid out with it would differ from what QLabel lays out.
TEST(TextLabelTest, GivesTheSizesQLabelGives) {
    const auto wrapped = [](QLabel& label) { label.setWordWrap(true); };
    const std::vector<LabelCase> cases = {
        {"one line", QStringLiteral("Updated 5 minutes ago"), {}},
        {"one line with trailing spaces", QStringLiteral("Total   "), {}},
        {"wrapped", sentence, wrapped},
        {"wrapped, short", QStringLiteral("No balance returned."), wrapped},
        {"wrapped, one long word",
         QStringLiteral("https://dashboard.example.com/very/long/path/without/any/spaces/at/all"),
         wrapped},
        {"line breaks", QStringLiteral("First line\nSecond, longer line\r\nThird"), {}},
        {"wrapped line breaks", QStringLiteral("First line\n") + sentence, wrapped},
        {"margin and indent", sentence,
         [](QLabel& label) {
             label.setWordWrap(true);
             label.setMargin(3);
             label.setIndent(7);
         }},
        {"frame without indent", sentence,
         [](QLabel& label) {
             label.setWordWrap(true);
             // With a frame and no indent set, QLabel works out an indent of its own from the
             // font, so this case covers a distance that no setter gives.
             label.setFrameShape(QFrame::Box);
             label.setLineWidth(2);
         }},
        {"right and bottom", sentence,
         [](QLabel& label) {
             label.setWordWrap(true);
             label.setAlignment(Qt::AlignRight | Qt::AlignBottom);
             // The indent applies at the edges the text is aligned to. With right and bottom
             // alignment the 5 pixels add to the width and to the height, while the default
             // vertical centring would add them to the width only.
             label.setIndent(5);
         }},
        {"centred", sentence,
         [](QLabel& label) {
             label.setWordWrap(true);
             label.setAlignment(Qt::AlignCenter);
         }},
        {"contents margins and a minimum width", sentence,
         [](QLabel& label) {
             label.setWordWrap(true);
             label.setContentsMargins(16, 8, 12, 4);
             label.setMinimumWidth(140);
         }},
        {"a maximum width", sentence,
         [](QLabel& label) {
             label.setWordWrap(true);
             // A wrapped QLabel takes its maximum width into account when it looks for a preferred
             // shape, so this changes the size hint itself and not only how far the widget may
             // grow.
             label.setMaximumWidth(260);
         }},
        {"large bold font", sentence,
         [](QLabel& label) {
             label.setWordWrap(true);
             QFont font = label.font();
             font.setPointSizeF(15);
             font.setBold(true);
             label.setFont(font);
         }},
        {"small font", QStringLiteral("Payments and subscription events from connected sources."),
         [](QLabel& label) {
             label.setWordWrap(true);
             QFont font = label.font();
             font.setPointSizeF(9);
             label.setFont(font);
         }},
        // Left to QLabel: a tab, rich text, right-to-left text, no text.
        {"tab", QStringLiteral("Net\tvolume"), wrapped},
        {"rich text", QStringLiteral("<b>Net</b> volume of the month"),
         [](QLabel& label) {
             label.setWordWrap(true);
             label.setTextFormat(Qt::RichText);
         }},
        {"right to left",
         QStringLiteral("\u05D4\u05DB\u05E0\u05E1\u05D5\u05EA \u05D4\u05D7\u05D5\u05D3\u05E9"),
         wrapped},
        {"empty", QString(), wrapped},
    };
    for (const LabelCase& c : cases) {
        QLabel expected;
        ui::TextLabel actual;
        // The calls go through QLabel pointers, and QLabel's setters are not virtual. The label
        // under test must therefore notice a new text, alignment or indent without any setter of
        // its own being called.
        for (QLabel* label : {&expected, static_cast<QLabel*>(&actual)}) {
            // Format and text come first and `setUp` last, so that a case can override them, as
            // the rich text one does with the format.
            label->setTextFormat(Qt::PlainText);
            label->setText(c.text);
            if (c.setUp) {
                c.setUp(*label);
            }
        }
        expectSameSizes(expected, actual, c.name);
    }
}

// The text is drawn from the glyphs it was measured with; the pixels must be those QLabel draws, at
// the size the label asks for, at a narrower width, and cut short where the label is too small.
TEST(TextLabelTest, DrawsThePixelsQLabelDraws) {
    const std::vector<LabelCase> cases = {
        {"one line", QStringLiteral("Updated 5 minutes ago"), {}},
        {"one line, right, trailing spaces", QStringLiteral("Total   "),
         [](QLabel& label) { label.setAlignment(Qt::AlignRight | Qt::AlignVCenter); }},
        {"wrapped", sentence, [](QLabel& label) { label.setWordWrap(true); }},
        {"wrapped, centred", sentence,
         [](QLabel& label) {
             label.setWordWrap(true);
             label.setAlignment(Qt::AlignCenter);
         }},
        {"wrapped, right and bottom, indented", sentence,
         [](QLabel& label) {
             label.setWordWrap(true);
             label.setAlignment(Qt::AlignRight | Qt::AlignBottom);
             label.setIndent(5);
         }},
        {"line breaks, top", QStringLiteral("First line\nSecond, longer line"),
         [](QLabel& label) { label.setAlignment(Qt::AlignLeft | Qt::AlignTop); }},
        {"frame, margin, colour and bold", sentence,
         [](QLabel& label) {
             label.setWordWrap(true);
             label.setFrameShape(QFrame::Box);
             label.setMargin(2);
             QPalette palette = label.palette();
             palette.setColor(QPalette::WindowText, QColor(0x8a, 0x2b, 0x12));
             label.setPalette(palette);
             QFont font = label.font();
             font.setPointSizeF(15);
             font.setBold(true);
             label.setFont(font);
         }},
        {"contents margins", sentence,
         [](QLabel& label) {
             label.setWordWrap(true);
             label.setContentsMargins(16, 8, 12, 4);
         }},
        {"disabled (drawn by QLabel)", sentence,
         [](QLabel& label) {
             label.setWordWrap(true);
             label.setEnabled(false);
         }},
        {"wrapped, justified (drawn by QLabel)", sentence,
         [](QLabel& label) {
             label.setWordWrap(true);
             label.setAlignment(Qt::AlignJustify | Qt::AlignTop);
         }},
    };
    for (const LabelCase& c : cases) {
        SCOPED_TRACE(c.name);
        QLabel expected;
        ui::TextLabel actual;
        for (QLabel* label : {&expected, static_cast<QLabel*>(&actual)}) {
            label->setTextFormat(Qt::PlainText);
            label->setText(c.text);
            if (c.setUp) {
                c.setUp(*label);
            }
        }
        const QSize preferred = expected.sizeHint();
        // Half the preferred width, but no less than the label's minimum. With a preferred size of
        // 300 x 60 and a minimum width of 80 this gives 150; the sizes tried are then 300 x 60,
        // 150 at the height the text needs there, 340 x 90, where the alignment shows, and 150 x
        // 31, where wrapped text no longer fits.
        const int narrow = std::max(expected.minimumSizeHint().width(), preferred.width() / 2);
        for (const QSize size : {preferred, QSize(narrow, expected.heightForWidth(narrow)),
                                 QSize(preferred.width() + 40, preferred.height() + 30),
                                 QSize(narrow, preferred.height() / 2 + 1)}) {
            expected.resize(size);
            actual.resize(size);
            // `grab` paints a widget into a pixmap without showing it, so neither label needs a
            // window on the screen. The images are compared whole, and one differing pixel fails
            // the case.
            const QImage want = expected.grab().toImage();
            const QImage got = actual.grab().toImage();
            EXPECT_EQ(got, want) << "at " << size.width() << " x " << size.height();
        }
    }
}

// The changes pile up: each starts from what the ones before it left, so the new font arrives
// while the long sentence is in place and wrapped. Sizes are asked for after each change, which
// means that anything the label kept from an earlier measurement and did not renew shows up at the
// very next step.
TEST(TextLabelTest, FollowsANewTextFontAndWrap) {
    QLabel expected;
    ui::TextLabel actual;
    const std::vector<std::function<void(QLabel&)>> changes = {
        [](QLabel& label) { label.setText(QStringLiteral("Loading Stripe data\u2026")); },
        [](QLabel& label) { label.setWordWrap(true); },
        [](QLabel& label) { label.setText(sentence); },
        [](QLabel& label) {
            QFont font = label.font();
            font.setPointSizeF(14);
            label.setFont(font);
        },
        [](QLabel& label) { label.setStyleSheet(QStringLiteral("QLabel { padding: 6px 10px; }")); },
        [](QLabel& label) { label.setWordWrap(false); },
    };
    int step = 0;
    for (const auto& change : changes) {
        change(expected);
        change(actual);
        const std::string name = "after change " + std::to_string(++step);
        expectSameSizes(expected, actual, name.c_str());
    }
}

}  // namespace
}  // namespace vk::test
