#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace vk::ui::svg {

// The SVG drawings (symbols, logos, the application's mark) are read through Qt's SVG image
// plugin, which Qt loads with the SVG library under it on the first drawing: the program does not
// link that library, and a start that shows no window loads neither. Each read names its format,
// so no other image plugin is asked.

// The drawing `source` at `pixels` (its own size when `pixels` is empty), on a transparent
// background; a null image when it cannot be read. Each drawing is parsed once per size: the
// picture is kept and handed out again (from any thread).
QImage render(const QByteArray& source, QSize pixels = {});
// The same for the drawing in the file (or resource) `path`; only a resource's picture is kept.
QImage renderFile(const QString& path, QSize pixels = {});
// The drawing's own size; invalid when it cannot be read.
QSize defaultSize(const QString& path);

}  // namespace vk::ui::svg
