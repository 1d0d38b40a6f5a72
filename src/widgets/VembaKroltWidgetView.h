#pragma once

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/Clock.h"
#include "widgets/VembaKroltEntry.h"
#include "widgets/WidgetKind.h"
#include "widgets/WidgetPlugin.h"

class QBoxLayout;
class QLabel;

namespace vk {

// The content of every widget: a header, then the kind's figure (revenue and balance), the
// newest activity, or three insights, drawn from the entry's snapshot record exactly as the
// application published it. Apart from formatting amounts it computes nothing.
//
// Texts of the record are shown as plain text. Times since the last sync keep counting while
// the widget is shown. A figure is never cut: where it cannot stand whole in the widget's fixed
// size it is drawn smaller, then in a shorter form with the whole figure in its tool tip and
// accessible name; a long name is elided with its whole text at hand, anywhere on the widget.
class VembaKroltWidgetView : public QWidget {
    Q_OBJECT

public:
    VembaKroltWidgetView(std::shared_ptr<const VembaKroltEntry> entry, WidgetKind kind,
                         WidgetFamily family, std::shared_ptr<const Clock> clock,
                         QWidget* parent = nullptr);

    static QString title(WidgetKind kind);
    static QString symbol(WidgetKind kind);
    // The kind's figure in minor units; none for the activity and insights widgets and when the
    // record lacks the figure.
    static std::optional<std::int64_t> amount(WidgetKind kind,
                                              const VembaKroltWidgetSnapshot& snapshot);
    // An amount in minor units as en_US writes money in that currency ("$12,480.00",
    // "¥1,234", "KWD 1.234"). Never fails.
    static QString formatted(std::int64_t minorUnits, const QString& currency);
    // The time from `since` to `now` as a short counting text ("5 min, 3 sec", "2 hr, 5 min").
    static QString relativeText(const QDateTime& since, const QDateTime& now);
    // Whether the record is the one shown before the application ever published.
    static bool isNeverSynced(const VembaKroltWidgetSnapshot& snapshot);
    // The accent every symbol of the widgets is tinted with.
    static QColor accentColor();

    WidgetKind kind() const { return kind_; }
    WidgetFamily family() const { return family_; }
    const VembaKroltEntry& entry() const { return *entry_; }
    // Pixel size the amount is drawn at before any shrinking to fit.
    int amountPixelSize() const;
    // Every text shown, in reading order, as "objectName: text".
    QStringList texts() const;

    // What the widget's tool tip says wherever the pointer rests on it: the whole text of every
    // figure drawn in a shorter form and of every name cut short, one a line; empty when
    // everything is drawn whole.
    QString wholeTexts() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildRevenueBody(QBoxLayout* layout);
    void buildActivityBody(QBoxLayout* layout);
    void buildInsightsBody(QBoxLayout* layout);
    QBoxLayout* headerRow(QBoxLayout* layout);
    QLabel* addLabel(const QString& objectName, const QString& text, int pixelSize, int weight,
                     bool secondary, qreal minimumScale = 1.0);
    QLabel* addSymbol(const QString& objectName, const QString& symbolName, int size);
    void addRelativeTime(QLabel* label, const QDateTime& since);
    void refreshRelativeTimes();
    void applyColors();
    void updateAccessibleName();

    std::shared_ptr<const VembaKroltEntry> entry_;
    WidgetKind kind_;
    WidgetFamily family_;
    std::shared_ptr<const Clock> clock_;
    QList<QPair<QPointer<QLabel>, QDateTime>> relativeTimes_;
    QList<QPointer<QLabel>> secondaryLabels_;
    QList<QPair<QPointer<QLabel>, QString>> symbols_;
    QTimer relativeTimer_;
};

}  // namespace vk
