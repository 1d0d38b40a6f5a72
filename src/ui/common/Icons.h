#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

class QAbstractButton;
class QLabel;
class QListWidgetItem;
class QTabBar;
class QWidget;

namespace vk::ui::icons {

// The symbols the views name (the platform symbol set's names, "trash", "checkmark.circle.fill")
// come from a small table of SVG drawings of our own, bundled into the program, so they follow the
// brand colours whatever the desktop's icon theme. Monochrome drawings take the tint they are
// asked for; the brand image "google_icon" keeps its own colours.
//
// Every widget that shows a symbol carries its name in the dynamic property "symbolName", so
// tests and later code can tell which symbol is on screen without comparing pixels.
inline constexpr char symbolNameProperty[] = "symbolName";
// The tint and size the symbol was drawn with, so that it can be drawn again in another tint.
inline constexpr char symbolTintProperty[] = "symbolTint";
inline constexpr char symbolSizeProperty[] = "symbolSize";

// The names of the bundled drawings.
QStringList symbolNames();
bool hasSymbol(const QString& symbol);

// The symbol drawn `size` logical pixels square in `tint` at the given device pixel ratio (0:
// the application's). A null pixmap for an unknown symbol.
QPixmap pixmap(const QString& symbol, int size, const QColor& tint, qreal devicePixelRatio = 0);
QIcon icon(const QString& symbol, int size, const QColor& tint);

// Puts the symbol on a button (as its icon) or a label (as its pixmap) and records its name.
void setSymbol(QAbstractButton* button, const QString& symbol, int size, const QColor& tint);
void setSymbol(QLabel* label, const QString& symbol, int size, const QColor& tint);
// The same for a list row and for a tab; the symbol, tint and size are kept with the row (in the
// roles below) or on the tab bar, so that the row or tab can be drawn again in another tint.
inline constexpr int symbolNameRole = Qt::UserRole + 100;
inline constexpr int symbolTintRole = Qt::UserRole + 101;
inline constexpr int symbolSizeRole = Qt::UserRole + 102;
void setSymbol(QListWidgetItem* item, const QString& symbol, int size, const QColor& tint);
void setSymbol(QTabBar* tabs, int index, const QString& symbol, int size, const QColor& tint);
// The symbol name recorded on a widget; empty when it shows none.
QString symbolOf(const QWidget* widget);

}  // namespace vk::ui::icons
