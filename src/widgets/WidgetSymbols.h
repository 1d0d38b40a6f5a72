#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace vk::widgetsymbols {

// The symbols the widgets can draw: the six kinds' own and the ones the application names for
// its insights. A record names a symbol; the name is only ever a key into this table, never a
// file name or a theme icon, so a record cannot make the widget read anything else.
QStringList names();
bool contains(const QString& name);

// The drawing tinted in `tint`, `size` device-independent pixels square; a null pixmap for a
// name the table does not hold.
QPixmap pixmap(const QString& name, int size, const QColor& tint, qreal devicePixelRatio);

}  // namespace vk::widgetsymbols
