#pragma once

// Reads a window as a person would: every text on screen whole (not cut off, not shortened without
// the full text at hand), readable against what is actually painted behind it, and every control
// reachable with Tab and visibly marked while it has the focus.

#include "ui/common/ClampedTextLabel.h"
#include "ui/common/FigureLabel.h"
#include "ui/common/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTest>
#include <QWidget>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace vk::test {

struct AuditFinding {
    std::string what;
};

inline std::string describe(const QWidget* widget) {
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        text = label->text();
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        text = button->text();
    } else if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
        text = combo->currentText();
    }
    return std::string(widget->metaObject()->className()) + " " +
           widget->objectName().toStdString() + " \"" + text.left(60).toStdString() + "\"";
}

// Shown in `window` (not in a popup of its own) and not scrolled wholly out of its scroll
// area's view.
inline bool onScreen(const QWidget* widget, const QWidget* window) {
    if (widget->window() != window || !widget->isVisibleTo(window) || widget->width() <= 0 ||
        widget->height() <= 0) {
        return false;
    }
    for (const QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (const auto* area = qobject_cast<const QScrollArea*>(up)) {
            const QRect inView(widget->mapTo(area->viewport(), QPoint()), widget->size());
            return inView.intersects(area->viewport()->rect());
        }
    }
    return true;
}

// The widest line of `text` at the widget's font.
inline int widestLine(const QWidget* widget, const QString& text) {
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        widest = std::max(widest, widget->fontMetrics().horizontalAdvance(line));
    }
    return widest;
}

// Text that needs more room than it was given, horizontally or vertically.
inline bool clipped(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        if (label->text().isEmpty() || label->textFormat() == Qt::RichText) {
            return false;
        }
        const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(),
                                                          -label->margin(), -label->margin());
        if (label->wordWrap()) {
            return label->heightForWidth(label->width()) > label->height() + 1;
        }
        const int lines = static_cast<int>(label->text().count(QLatin1Char('\n'))) + 1;
        return widestLine(label, label->text()) > room.width() + 1 ||
               label->fontMetrics().height() * lines > room.height() + 2;
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.currentText = combo->currentText();
        option.frame = combo->hasFrame();
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                           QStyle::SC_ComboBoxEditField, combo);
        // A long name shortened with the whole of it as the tool tip is not cut.
        const bool wholeAtHand =
            !combo->currentText().isEmpty() && combo->toolTip() == combo->currentText();
        return (combo->fontMetrics().horizontalAdvance(combo->currentText()) > field.width() + 1 &&
                !wholeAtHand) ||
               combo->fontMetrics().height() > combo->height();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        if (button->text().isEmpty()) {
            return false;
        }
        const QSize needed = button->sizeHint();
        return needed.width() > button->width() + 1 ||
               button->fontMetrics().height() > button->height();
    }
    return false;
}

// Cut by an ancestor that does not scroll: part of the widget lies outside it.
inline bool cutByAncestor(const QWidget* widget) {
    const QRect own(QPoint(), widget->size());
    for (const QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget()) {
        // A scroll area shows part of its content by design.
        if (qobject_cast<const QAbstractScrollArea*>(up->parentWidget()) != nullptr) {
            return false;
        }
        const QRect inside(widget->mapTo(up, QPoint()), widget->size());
        if (!up->rect().contains(inside.adjusted(1, 1, -1, -1))) {
            return true;
        }
        if (up->isWindow()) {
            break;
        }
    }
    (void)own;
    return false;
}

// A wrapped text that stops in "…" at its line limit: an explanation cut mid-sentence. (One-line
// texts shortened in the middle, e-mail addresses and the like, carry their whole text as a tool
// tip by construction.)
inline bool cutMidSentence(const QWidget* widget) {
    const auto* clamped = qobject_cast<const ui::ClampedTextLabel*>(widget);
    if (clamped == nullptr) {
        return false;
    }
    const QStringList lines = clamped->displayedLines(clamped->width());
    return !lines.isEmpty() && lines.last().endsWith(QChar(0x2026)) &&
           !clamped->text().endsWith(QChar(0x2026));
}

// The colour most of the widget's area is painted in, in the window's picture.
inline QColor paintedBackground(const QImage& picture, const QWidget* widget, qreal ratio) {
    const QRect area(widget->mapTo(widget->window(), QPoint()) * ratio, widget->size() * ratio);
    std::map<QRgb, int> counts;
    const QRect bounded = area.intersected(picture.rect());
    for (int y = bounded.top(); y <= bounded.bottom(); y += 1) {
        for (int x = bounded.left(); x <= bounded.right(); x += 1) {
            ++counts[picture.pixel(x, y) & 0xFFFFFFu];
        }
    }
    QRgb most = 0;
    int best = -1;
    for (const auto& [rgb, count] : counts) {
        if (count > best) {
            best = count;
            most = rgb;
        }
    }
    return QColor::fromRgb(most);
}

inline QColor over(const QColor& front, const QColor& back) {
    const double a = front.alphaF();
    return QColor::fromRgbF(static_cast<float>(front.redF() * a + back.redF() * (1 - a)),
                            static_cast<float>(front.greenF() * a + back.greenF() * (1 - a)),
                            static_cast<float>(front.blueF() * a + back.blueF() * (1 - a)));
}

// Every shown text of the window: whole, shortened only with its full text as a tool tip, and at
// least 4.5:1 against the colour painted behind it. Disabled controls are not held to the ratio.
inline std::vector<AuditFinding> auditTexts(QWidget* window) {
    std::vector<AuditFinding> findings;
    window->ensurePolished();
    QApplication::processEvents();
    const QImage picture = window->grab().toImage();
    const qreal ratio = picture.devicePixelRatio();
    // Tabs: each one whole inside the window.
    for (const QTabBar* bar : window->findChildren<QTabBar*>()) {
        if (!onScreen(bar, window)) {
            continue;
        }
        for (int index = 0; index < bar->count(); ++index) {
            const QRect tab(bar->mapTo(window, bar->tabRect(index).topLeft()),
                            bar->tabRect(index).size());
            if (!window->rect().contains(tab)) {
                findings.push_back({"tab cut off: " + bar->tabText(index).toStdString()});
            }
        }
    }
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (cutMidSentence(widget) && onScreen(widget, window)) {
            findings.push_back({"cut mid-sentence: " + describe(widget) + " " +
                                qobject_cast<ui::ClampedTextLabel*>(widget)->text().toStdString()});
        }
        const bool isText = qobject_cast<QLabel*>(widget) != nullptr ||
                            qobject_cast<QAbstractButton*>(widget) != nullptr ||
                            qobject_cast<QComboBox*>(widget) != nullptr;
        if (!isText || !onScreen(widget, window)) {
            continue;
        }
        const auto* label = qobject_cast<QLabel*>(widget);
        const bool hasText = label != nullptr ? !label->text().isEmpty()
                             : qobject_cast<QAbstractButton*>(widget) != nullptr
                                 ? !static_cast<QAbstractButton*>(widget)->text().isEmpty()
                                 : true;
        if (!hasText) {
            continue;
        }
        if (clipped(widget)) {
            findings.push_back({"clipped: " + describe(widget)});
        }
        if (cutByAncestor(widget)) {
            findings.push_back({"cut off by its container: " + describe(widget)});
        }
        if (!widget->isEnabled()) {
            continue;
        }
        const QColor back = paintedBackground(picture, widget, ratio);
        const QColor text = over(widget->palette().color(widget->foregroundRole()), back);
        const double ratioFound = ui::theme::contrastRatio(text, back);
        if (ratioFound < 4.5) {
            findings.push_back({"contrast " + std::to_string(ratioFound).substr(0, 4) + " (" +
                                text.name().toStdString() + " on " + back.name().toStdString() +
                                "): " + describe(widget)});
        }
    }
    return findings;
}

// The scroll area `widget` scrolls in, if any: the nearest one whose viewport holds it.
inline const QAbstractScrollArea* enclosingScrollArea(const QWidget* widget) {
    for (const QWidget* up = widget->parentWidget(); up != nullptr; up = up->parentWidget()) {
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(up->parentWidget());
            area != nullptr && area->viewport() == up) {
            return area;
        }
        if (up->isWindow()) {
            break;
        }
    }
    return nullptr;
}

// Where `widget` can be seen: its scroll area's viewport (itself where it can be seen), else
// its window; in `widget`'s window's coordinates.
inline QRect visibleRoom(const QWidget* widget) {
    const QWidget* window = widget->window();
    QRect room = window->rect();
    for (const QAbstractScrollArea* area = enclosingScrollArea(widget); area != nullptr;
         area = enclosingScrollArea(area)) {
        const QWidget* viewport = area->viewport();
        room &= QRect(viewport->mapTo(window, QPoint()), viewport->size());
    }
    return room;
}

// A text that reads as an amount of money: digits with a currency sign or code.
inline bool looksLikeFigure(const QString& text) {
    static const QRegularExpression amount(QStringLiteral(
        R"re(^[-\x{2212}+]?[\s\x{a0}]*(?:[$\x{20ac}\x{a3}\x{a5}]|[A-Z]{2,3}\$?|[A-Z]{3}[\s\x{a0}]))re"
        R"re([\s\x{a0}]*[-\x{2212}]?\d[\d,]*(?:\.\d+)?[kMBT]?$)re"
        R"re(|^[-\x{2212}]?\d[\d,]*(?:\.\d+)?[\s\x{a0}]?(?:[$\x{20ac}\x{a3}\x{a5}]|[A-Z]{3})$)re"));
    return amount.match(text.trimmed()).hasMatch();
}

// Every figure of the window shown whole inside the part of it that can be seen: its rectangle
// inside its scroll area's viewport (or its window) from side to side, and either its whole text
// at its own size (its size hint fits its width) or a shorter form with the full figure as its
// tool tip and accessible name. Plain labels that show an amount are held to the same: no part
// of them past the visible edge, no text wider than the label.
inline std::vector<AuditFinding> auditFigures(QWidget* window) {
    std::vector<AuditFinding> findings;
    window->ensurePolished();
    QApplication::processEvents();
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (!onScreen(label, window)) {
            continue;
        }
        auto* figure = qobject_cast<ui::FigureLabel*>(label);
        if (figure == nullptr && !looksLikeFigure(label->text())) {
            continue;
        }
        const QRect own(label->mapTo(window, QPoint()), label->size());
        const QRect room = visibleRoom(label);
        const QRect inked =
            own.adjusted(label->contentsMargins().left(), 0, -label->contentsMargins().right(), 0);
        if (inked.left() < room.left() || inked.right() > room.right()) {
            findings.push_back({"figure past the visible edge (" + std::to_string(own.left()) +
                                ".." + std::to_string(own.right()) + " in " +
                                std::to_string(room.left()) + ".." + std::to_string(room.right()) +
                                "): " + describe(label)});
        }
        const int drawn = label->fontMetrics().horizontalAdvance(label->text());
        if (drawn > label->contentsRect().width()) {
            findings.push_back({"figure wider than its label (" + std::to_string(drawn) + " > " +
                                std::to_string(label->contentsRect().width()) +
                                "): " + describe(label)});
        }
        if (figure == nullptr) {
            continue;
        }
        if (figure->isCompact()) {
            if (figure->toolTip() != figure->figure() ||
                !figure->accessibleName().contains(figure->figure())) {
                findings.push_back({"short figure without the full one at hand: " +
                                    describe(label) + " for " + figure->figure().toStdString()});
            }
        } else if (figure->sizeHint().width() > figure->width() + 1) {
            findings.push_back(
                {"figure label narrower than its figure (" + std::to_string(figure->width()) +
                 " < " + std::to_string(figure->sizeHint().width()) + "): " + describe(label)});
        }
    }
    return findings;
}

// No content wider than its viewport where there is no horizontal scroll bar to reach the rest:
// a resizable scroll area's widget is as wide as the viewport, and its minimum width fits in it.
inline std::vector<AuditFinding> auditViewports(QWidget* window) {
    std::vector<AuditFinding> findings;
    for (const QScrollArea* area : window->findChildren<QScrollArea*>()) {
        if (!onScreen(area, window) || area->widget() == nullptr ||
            area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff) {
            continue;
        }
        // A view wider than its window (its layout gave it its content's width, and the window
        // could not grow) cuts the content just the same.
        const QWidget* viewport = area->viewport();
        const QRect seen(viewport->mapTo(window, QPoint()), viewport->size());
        if (seen.left() < 0 || seen.right() > window->width() - 1) {
            findings.push_back({"view past its window's edge (" + std::to_string(seen.left()) +
                                ".." + std::to_string(seen.right()) + " in 0.." +
                                std::to_string(window->width() - 1) +
                                "): " + area->objectName().toStdString()});
        }
        const QWidget* content = area->widget();
        const int room = area->viewport()->width();
        const int minimum = content->minimumSizeHint().width();
        if (content->width() > room || minimum > room) {
            findings.push_back({"content wider than its viewport (" +
                                std::to_string(content->width()) + ", at least " +
                                std::to_string(minimum) + " in " + std::to_string(room) +
                                "): " + area->objectName().toStdString()});
        }
    }
    return findings;
}

// Every control that can be seen lies wholly inside its window and, side to side, inside the
// viewport it scrolls in (a control there past the right edge cannot be reached).
inline std::vector<AuditFinding> auditControls(QWidget* window) {
    std::vector<AuditFinding> findings;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(widget) != nullptr ||
                             qobject_cast<QComboBox*>(widget) != nullptr ||
                             qobject_cast<QLineEdit*>(widget) != nullptr;
        if (!control || !onScreen(widget, window)) {
            continue;
        }
        // A scroll area's own buttons and bars are part of its frame.
        if (qobject_cast<QScrollBar*>(widget->parentWidget()) != nullptr) {
            continue;
        }
        const QRect own(widget->mapTo(window, QPoint()), widget->size());
        // In a page that scrolls up and down, a control part-way past the top or bottom edge is
        // reached by scrolling: there only its sides are held to the window's.
        const bool scrolls = enclosingScrollArea(widget) != nullptr;
        const bool inside = scrolls ? own.left() >= 0 && own.right() <= window->rect().right()
                                    : window->rect().contains(own);
        if (!inside) {
            findings.push_back({"control outside its window: " + describe(widget)});
            continue;
        }
        const QRect room = visibleRoom(widget);
        if (own.left() < room.left() || own.right() > room.right()) {
            findings.push_back({"control past the visible edge (" + std::to_string(own.left()) +
                                ".." + std::to_string(own.right()) + " in " +
                                std::to_string(room.left()) + ".." + std::to_string(room.right()) +
                                "): " + describe(widget)});
        }
    }
    return findings;
}

// The three above: figures whole where they can be seen, no content wider than its viewport,
// every control inside its window.
inline std::vector<AuditFinding> auditFit(QWidget* window) {
    std::vector<AuditFinding> findings = auditFigures(window);
    for (auto* more : {&auditViewports, &auditControls}) {
        for (AuditFinding& finding : (*more)(window)) {
            findings.push_back(std::move(finding));
        }
    }
    return findings;
}

// The controls Tab can reach: shown, enabled, taking focus from the keyboard.
inline std::vector<QWidget*> tabStops(QWidget* window) {
    std::vector<QWidget*> stops;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if ((widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && widget->isEnabled() &&
            onScreen(widget, window) && widget->focusProxy() == nullptr) {
            stops.push_back(widget);
        }
    }
    return stops;
}

// Buttons of one exclusive group share one Tab stop (the arrow keys move within the group): the
// group stands for each of them. Null for a control of its own.
inline const QObject* exclusiveGroup(const QWidget* widget) {
    const auto* button = qobject_cast<const QAbstractButton*>(widget);
    if (button == nullptr) {
        return nullptr;
    }
    if (button->group() != nullptr) {
        return button->group();
    }
    return button->autoExclusive() ? button->parentWidget() : nullptr;
}

// Walks the window with Tab from its first control; the controls reached, in order.
inline std::vector<QWidget*> tabWalk(QWidget* window, int presses) {
    std::vector<QWidget*> reached;
    QApplication::setActiveWindow(window);
    window->activateWindow();
    QApplication::processEvents();
    for (int press = 0; press < presses; ++press) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus != nullptr ? focus : window, Qt::Key_Tab);
        if (QApplication::focusWidget() != nullptr) {
            reached.push_back(QApplication::focusWidget());
        }
    }
    return reached;
}

// Whether the control looks different with the keyboard focus than without it.
inline bool focusShows(QWidget* control) {
    if (QWidget* focus = QApplication::focusWidget()) {
        focus->clearFocus();
    }
    QApplication::processEvents();
    const QImage without = control->grab().toImage();
    control->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    const QImage with = control->grab().toImage();
    return control->hasFocus() && with != without;
}

}  // namespace vk::test
